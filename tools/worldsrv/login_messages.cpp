/*
 * Lays out and reads the fixed binary login messages: request, reply, avatar selection,
 * keep-alive, error and teleport. Each parse reads through a ByteReader and trusts the result only
 * when ok() holds afterwards; most parses also demand an exact size first.
 */
#include "login_messages.h"

#include "core/bytes.h"

namespace mw::worldsrv {

namespace {

// A NUL-terminated text inside a fixed field: the NUL must lie within the field.
bool fieldText(ByteReader& r, size_t width, std::string& out) {
  // The whole width is consumed wherever the NUL lies, so the next field always starts right after
  // it.
  auto field = r.bytes(width);
  if (!r.ok()) return false;
  ByteReader fr(field);
  out = fr.cstring(width - 1);
  return fr.ok();
}

}  // namespace

bool parseLoginRequest(std::span<const uint8_t> data, LoginRequest& out) {
  if (data.size() != LOGIN_REQUEST_SIZE) return false;
  ByteReader r(data);
  if (!fieldText(r, ACCOUNT_NAME_MAX + 1, out.account)) return false;
  if (!fieldText(r, ONE_TIME_PASS_MAX + 1, out.pass)) return false;
  out.storeLevel = r.u32be();
  // The two bytes the builder writes as zero are skipped, not checked.
  r.skip(2);
  out.clientArch = r.u16be();
  out.clientVersion = r.u16be();
  return r.ok();
}

std::vector<uint8_t> buildLoginRequest(const LoginRequest& req) {
  ByteWriter w;
  w.fixedString(req.account, ACCOUNT_NAME_MAX + 1);
  w.fixedString(req.pass, ONE_TIME_PASS_MAX + 1);
  w.u32be(req.storeLevel);
  w.u16be(0);
  w.u16be(req.clientArch);
  w.u16be(req.clientVersion);
  // The six trailing zero bytes are never read back by parseLoginRequest.
  w.zeros(6);
  return w.take();
}

std::vector<uint8_t> buildLoginReply(const LoginReply& reply) {
  ByteWriter w;
  w.u16be(0);
  w.u16be(reply.mayCreate ? 1 : 0);
  w.u32be(reply.avatarCount);
  w.u32be(reply.slotCount);
  w.u32be(reply.loggedInMask);
  w.u16be(0);
  // Each name takes a fixed field of AVATAR_NAME_MAX + 1 bytes.
  for (const auto& name : reply.names) w.fixedString(name, AVATAR_NAME_MAX + 1);
  w.u16be(reply.ignoreScope);
  return w.take();
}

bool parseLoginReply(std::span<const uint8_t> data, LoginReply& out) {
  // Only a minimum size: extra bytes after the reply are ignored.
  if (data.size() < LOGIN_REPLY_SIZE) return false;
  ByteReader r(data);
  r.skip(2);
  out.mayCreate = r.u16be() != 0;
  out.avatarCount = r.u32be();
  out.slotCount = r.u32be();
  out.loggedInMask = r.u32be();
  r.skip(2);
  for (auto& name : out.names) name = r.fixedString(AVATAR_NAME_MAX + 1);
  out.ignoreScope = r.u16be();
  return r.ok();
}

bool parseAvatarSelection(std::span<const uint8_t> data, AvatarSelection& out) {
  if (data.size() != AVATAR_SELECTION_SIZE) return false;
  ByteReader r(data);
  if (!fieldText(r, AVATAR_NAME_MAX + 1, out.name)) return false;
  out.region = r.s32be();
  r.skip(2);
  r.copy(out.system.data(), out.system.size());
  return r.ok();
}

std::vector<uint8_t> buildAvatarSelection(const AvatarSelection& sel) {
  ByteWriter w;
  w.fixedString(sel.name, AVATAR_NAME_MAX + 1);
  // The cast keeps the bits, so region -1 goes out as 0xFFFFFFFF and s32be reads it back as -1.
  w.u32be(static_cast<uint32_t>(sel.region));
  w.u16be(0);
  w.bytes(sel.system.data(), sel.system.size());
  w.u16be(0);
  return w.take();
}

std::vector<uint8_t> buildKeepAliveSetting(uint32_t seconds) {
  ByteWriter w;
  w.u32be(seconds);
  // Four bytes of seconds and twelve zero bytes make a 16-byte body.
  w.zeros(12);
  return w.take();
}

std::vector<uint8_t> buildLoginError(const std::string& text) {
  ByteWriter w;
  w.cstring(text);
  return w.take();
}

std::vector<uint8_t> buildTeleportRequest(int32_t region) {
  ByteWriter w;
  w.u32be(static_cast<uint32_t>(region));
  return w.take();
}

bool parseTeleportRequest(std::span<const uint8_t> data, int32_t& region) {
  // Exactly four bytes, the region that buildTeleportRequest writes.
  if (data.size() != 4) return false;
  ByteReader r(data);
  region = r.s32be();
  return r.ok();
}

std::vector<uint8_t> buildSingleZero() { return {0}; }

}  // namespace mw::worldsrv
