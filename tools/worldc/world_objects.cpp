/*
 * Turns a region's object list into wire bytes, checked against the world's own descriptions.
 * readRegionObjects parses the text file into ObjectSpec entries and reports every bad line.
 * ObjectPacker then packs each spec with the descriptions it finds in the WorldPack it was given.
 * It first unpacks the class record to learn which instance description to use, then fills a
 * zeroed record by field name and packs it. contentsVector joins the packed objects, each one
 * after its size.
 */
#include "worldc/world_objects.h"

#include <fstream>
#include <memory>
#include <sstream>

#include "core/bytes.h"
#include "wire/cutesi.h"
#include "wire/struct.h"
#include "wire/struct_heap.h"
#include "wire/struct_text.h"
#include "worldc/world_compiler.h"

namespace mw::worldc {

namespace {

// Null when no resource has this id; otherwise the resource bytes are read as description text.
std::unique_ptr<Cutesi> descriptionIn(const WorldPack& pack, uint32_t id) {
  const WorldResource* r = pack.find(id);
  if (!r) return nullptr;
  std::string text(r->bytes.begin(), r->bytes.end());
  // Only the text before the first NUL is parsed, so any bytes after a terminator are ignored.
  return parseStructDefinition(text.substr(0, text.find('\0')));
}

}  // namespace

RegionObjects readRegionObjects(const std::string& path) {
  RegionObjects out;
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    out.errors.push_back(path + ":0: cannot read the file");
    return out;
  }
  // Counts every physical line, including blank and comment lines, so the numbers in messages and
  // in ObjectSpec::line match the file.
  int n = 0;
  for (std::string line; std::getline(f, line);) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string where = path + ":" + std::to_string(n) + ": ";
    std::vector<std::string> words;
    std::string err;
    long cls = 0;
    if (!splitList(line, words, &err)) {
      out.errors.push_back(where + "unbalanced braces or quotes: " + err);
    } else if (words.size() < 2 || words.size() % 2 != 0 || words[0] != "object") {
      out.errors.push_back(where + "usage: object CLASS FIELD VALUE ?FIELD VALUE ...?");
    } else if (!parseInteger(words[1], cls) || cls < 0 || cls > 0xFFFF) {
      out.errors.push_back(where + "class \"" + words[1] + "\" is not a number from 0 to 65535");
    } else {
      ObjectSpec spec{n, uint16_t(cls), {}};
      for (size_t i = 2; i + 1 < words.size(); i += 2) spec.fields.emplace_back(words[i], words[i + 1]);
      out.objects.push_back(std::move(spec));
    }
  }
  out.ok = out.errors.empty();
  return out;
}

int ObjectPacker::pack(uint16_t classNumber, const FieldValues& fields, std::vector<uint8_t>& out,
                       std::string& error) const {
  out.clear();
  StructHeap heap;
  // The class records are unpacked with the struct description 0x000A0001 (resourceId(0x0A,
  // 0x01)). Class 5, for example, is then looked up as resource 0x00010005.
  std::unique_ptr<Cutesi> classDesc = descriptionIn(pack_, resourceId(RT_STRUCT_DESC, RT_CLASS));
  const WorldResource* cls = pack_.find(resourceId(RT_CLASS, classNumber));
  std::vector<uint8_t> classRecord;
  // A missing description, a missing class, a failed unpack or a record shorter than 64 bytes is
  // each reported as the class not being in the world.
  if (!classDesc || !cls ||
      recvStruct(ReportTarget(), classDesc.get(), cls->bytes.data(), cls->bytes.size(), heap, classRecord,
                 SIDE_CLIENT) != 0 ||
      classRecord.size() < CLASS_RECORD_SIZE) {
    error = "class " + std::to_string(classNumber) + " is not in the world";
    return 1;
  }
  // Bytes 60 to 63 of the class record name the instance description; only the low 24 bits are
  // kept as its resource id.
  std::unique_ptr<Cutesi> inst = descriptionIn(pack_, loadU32(classRecord.data() + 60) & 0x00FFFFFFu);
  StructInstance classInst = StructInstance::growable(classDesc.get(), &heap, classRecord);
  // Only the instance id was needed from the class record, so the record is freed here, before the
  // early return below.
  structFree(ReportTarget(), classInst, true);
  if (!inst) {
    error = "the instance description of class " + std::to_string(classNumber) + " is not in the world";
    return 1;
  }
  // Start from the whole record with every field zero (strings empty, arrays without elements),
  // so fields that are not given are sent as zeros too.
  std::vector<uint8_t> zeros(4 * (STRUCT_INSTANCE_MAX + 1), 0), block;
  if (recvStruct(ReportTarget(), inst.get(), zeros.data(), zeros.size(), heap, block) != 0) {
    error = "the instance description of class " + std::to_string(classNumber) + " cannot be unpacked";
    return 1;
  }
  StructInstance record = StructInstance::growable(inst.get(), &heap, block);
  std::string report;
  // Routes the text of setField and sendStruct failures into `report`, so it can be appended to
  // `error`.
  ReportTarget rt(nullptr, [&](std::string_view t) { report.assign(t); });
  auto set = [&](const std::string& name, const std::string& value) {
    if (setField(rt, record, name, value) == 0) return true;
    error = "cannot set " + name + " to \"" + value + "\": " + report;
    return false;
  };
  // classNumber is set before the given fields, so a line that also names classNumber overrides
  // it. The && stops at the first field that fails, which leaves that field's message in `error`.
  bool ok = set("classNumber", std::to_string(classNumber));
  for (const auto& [name, value] : fields) ok = ok && set(name, value);
  std::vector<uint8_t> packed;
  if (ok && sendStruct(rt, inst.get(), block.data(), uint32_t(block.size()), heap, packed) != 1) {
    error = "object of class " + std::to_string(classNumber) + " does not pack: " + report;
    ok = false;
  }
  structFree(ReportTarget(), record, true);
  if (!ok) return 1;
  // The first 8 bytes that sendStruct writes are left out; the element keeps only what follows
  // them.
  out.assign(packed.begin() + 8, packed.end());
  return 0;
}

// Stops at the first object that fails, leaving `out` partly written. An empty list gives an empty
// vector and 0.
int ObjectPacker::contentsVector(const std::vector<ObjectSpec>& objects, std::vector<uint8_t>& out,
                                 std::string& error) const {
  out.clear();
  ByteWriter w(out);
  for (const ObjectSpec& o : objects) {
    std::vector<uint8_t> one;
    if (pack(o.classNumber, o.fields, one, error) != 0) return 1;
    // The size prefix has only 16 bits, so a larger object cannot be framed.
    if (one.size() > 0xFFFF) {
      error = "object of class " + std::to_string(o.classNumber) + " is larger than 65535 bytes";
      return 1;
    }
    w.u16be(uint16_t(one.size()));
    w.bytes(one.data(), one.size());
  }
  return 0;
}

}  // namespace mw::worldc
