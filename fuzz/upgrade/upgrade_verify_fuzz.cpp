// The signed data file: its header, the payload's file list and the signature check.
//
// Input: u16 program length, that many program bytes, the rest a data file. The data file is
// checked as it comes (it must never verify: the fuzzer cannot forge a signature), then the rest
// is signed as a payload with the test key and checked again: that must verify exactly when the
// payload parses on its own, and every listed file must be a plain name inside the payload.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/bytes.h"
#include "upgrade/upgrade_verify.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mw::ByteReader in(data, size);
  uint16_t programLen = in.u16be();
  if (programLen > in.remaining()) programLen = uint16_t(in.remaining());
  auto program = in.bytes(programLen);
  auto rest = in.bytes(in.remaining());

  std::array<uint8_t, 32> seed{};
  seed.fill(0x5A);
  mw::UpgradeKey pub;
  mw::UpgradeSecret secret;
  check(mw::upgradeKeyPairFromSeed(seed, &pub, &secret));
  std::span<const mw::UpgradeKey> trusted(&pub, 1);

  auto raw = mw::verifyUpgrade(program, rest, trusted);
  check(!raw.ok());
  check(raw.files.empty());
  check(!raw.reason.empty());

  std::vector<mw::UpgradeFileEntry> parsed;
  int parsedCode = mw::parseUpgradePayload(rest, &parsed);
  auto signedData = mw::signUpgrade(secret, program, rest);
  check(signedData.size() == mw::UPGRADE_HEADER_BYTES + rest.size());
  auto r = mw::verifyUpgrade(program, signedData, trusted);
  check(r.check == parsedCode);
  if (r.ok()) {
    check(r.files.size() == parsed.size());
    const uint8_t* lo = signedData.data();
    const uint8_t* hi = lo + signedData.size();
    for (const auto& f : r.files) {
      check(mw::upgradeNameIsPlain(f.name));
      check(f.bytes.empty() || (f.bytes.data() >= lo && f.bytes.data() + f.bytes.size() <= hi));
    }
  }
  return 0;
}
