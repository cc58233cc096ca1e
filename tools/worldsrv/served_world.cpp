/*
 * Loads a compiled world pack, the first region's objects, the rules and every further region the
 * rules name, then checks them against each other so that any error shows up at start-up as joined
 * "FILE:LINE: text" lines. load only reads files and resolves paths. make builds the object and
 * passes everything to check, which compiles the pack's message descriptions, moves the further
 * regions into regions_, packs each region's objects into contents, and packs every rule's
 * messages and a sample avatar. After that the world is only read: packMessage and unpackMessage
 * convert between field texts and wire data through the compiled descriptions, and regionHere
 * builds region notices from the prepacked contents plus avatars.
 */
#include "served_world.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "core/bytes.h"
#include "wire/struct.h"
#include "wire/struct_heap.h"
#include "wire/struct_text.h"
#include "worldc/world_compiler.h"
#include "frame.h"

namespace mw::worldsrv {

namespace {

// The name the region's avatar is checked with at load; real names are at most 31 characters.
constexpr const char* CHECK_AVATAR_NAME = "Avatar Name Of Thirty-One Chars";

// Separates the lines with newlines and adds none at the end. It turns a list of errors into the
// single error string that callers return.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

// Returns the first field with exactly this name, or null when there is none. A later field with
// the same name is never seen.
const std::string* fieldValue(const FieldValues& fields, const std::string& name) {
  for (const auto& [n, v] : fields)
    if (n == name) return &v;
  return nullptr;
}

// The names of the top-level fields of a description that travel on the wire.
std::vector<std::string> wireFieldNames(const Cutesi& c) {
  std::vector<std::string> names;
  // Walks the descriptors from the first one through skip, and stops after fieldCount of them or
  // when skip returns 0. It keeps only the fields that are present on the wire side.
  uint16_t at = c.firstDescriptor();
  for (unsigned i = 0; i < c.fieldCount() && at != 0; ++i) {
    FieldDescriptor d = c.descriptor(at);
    if (fieldPresent(SIDE_WIRE, d.scope)) names.emplace_back(c.name(at));
    at = c.skip(at);
  }
  return names;
}

}  // namespace

std::shared_ptr<const ServedWorld> ServedWorld::load(const WorldFiles& files, std::string& error) {
  worldc::WorldPack::Load pack = worldc::WorldPack::load(files.packPath);
  if (pack.result != worldc::WP_OK) {
    error = files.packPath + ": " + worldc::worldPackResultText(pack.result);
    return nullptr;
  }
  // Stays empty when no region file is given. The world then sends no region notices, and check
  // refuses rules that name regions or exits.
  std::optional<std::vector<worldc::ObjectSpec>> region;
  if (!files.regionPath.empty()) {
    worldc::RegionObjects objects = worldc::readRegionObjects(files.regionPath);
    if (!objects.ok) {
      error = join(objects.errors);
      return nullptr;
    }
    region = std::move(objects.objects);
  }
  WorldRules rules;
  if (!files.rulesPath.empty()) {
    std::vector<std::string> errors;
    if (!readWorldRules(files.rulesPath, rules, errors)) {
      error = join(errors);
      return nullptr;
    }
  }
  // Further regions are read beside the first one, whatever directory the rules come from.
  std::map<uint32_t, std::vector<worldc::ObjectSpec>> further;
  std::vector<std::string> errors;
  // Errors from the further regions are collected instead of returned at once, so one start-up
  // reports every bad region file. A relative file name is resolved against the folder of the
  // first region file and written back into the rule, so later messages show the resolved path.
  for (RegionRule& r : rules.regions) {
    if (files.regionPath.empty()) {
      errors.push_back(files.rulesPath + ":" + std::to_string(r.line) + ": region " + std::to_string(r.number) +
                       " needs the first region's file (--region)");
      continue;
    }
    std::filesystem::path path(r.file);
    if (path.is_relative()) path = std::filesystem::path(files.regionPath).parent_path() / path;
    r.file = path.string();
    worldc::RegionObjects objects = worldc::readRegionObjects(r.file);
    if (!objects.ok) errors.insert(errors.end(), objects.errors.begin(), objects.errors.end());
    else further[r.number] = std::move(objects.objects);
  }
  if (!errors.empty()) {
    error = join(errors);
    return nullptr;
  }
  // An empty rules path is passed on as "rules", so the error lines from check still name a file.
  return make(std::move(pack.pack), std::move(region), std::move(rules), error, files.regionPath,
              files.rulesPath.empty() ? "rules" : files.rulesPath, std::move(further));
}

std::shared_ptr<const ServedWorld> ServedWorld::make(worldc::WorldPack pack,
                                                     std::optional<std::vector<worldc::ObjectSpec>> region,
                                                     WorldRules rules, std::string& error, const std::string& regionFile,
                                                     const std::string& rulesFile,
                                                     std::map<uint32_t, std::vector<worldc::ObjectSpec>> further) {
  // The object is made with new because the constructor is private and std::make_shared cannot
  // reach it.
  std::shared_ptr<ServedWorld> w(new ServedWorld());
  w->pack_ = std::move(pack);
  w->hasRegion_ = region.has_value();
  // The first region always exists in regions_, even without a region file. regionName and
  // regionObjectCount can therefore read front(), and regionCount hides the region when hasRegion_
  // is false.
  w->regions_.emplace_back();
  w->regions_.front().number = WORLDSRV_FIRST_REGION;
  w->regions_.front().file = regionFile;
  if (region) w->regions_.front().objects = std::move(*region);
  w->rules_ = std::move(rules);
  std::vector<std::string> errors;
  if (!w->check(errors, rulesFile, further)) {
    error = join(errors);
    return nullptr;
  }
  return w;
}

// Packs each object as a 16-bit big-endian size followed by its bytes, and appends the result to
// r.contents. An object with a bad noid is skipped entirely, while a duplicate noid is reported
// and still packed. objectNoids_ gathers the noids of all regions, so avatars avoid a noid used in
// any of them. The result is true only when this region added no errors, counted from the size of
// errors on entry.
bool ServedWorld::packRegion(ServedRegion& r, std::vector<std::string>& errors) {
  auto at = [&](int line) { return r.file + ":" + std::to_string(line) + ": "; };
  // Every object packs, noids are unique, and noid 0 is the region object.
  worldc::ObjectPacker packer(pack_);
  ByteWriter contents(r.contents);
  std::set<long> noids;
  const size_t before = errors.size();
  for (const worldc::ObjectSpec& o : r.objects) {
    std::vector<uint8_t> one;
    std::string err;
    long noid = 0;
    const std::string* noidText = fieldValue(o.fields, "noid");
    // Noid 0xFFFF is refused, so every accepted value fits the uint16_t casts below.
    if (!noidText || !parseInteger(*noidText, noid) || noid < 0 || noid > 0xFFFE) {
      errors.push_back(at(o.line) + "every object needs a noid from 0 to 65534");
      continue;
    }
    if (!noids.insert(noid).second) errors.push_back(at(o.line) + "noid " + std::to_string(noid) + " is used twice");
    objectNoids_.insert(uint16_t(noid));
    // The name of the region object becomes the region's name, which rideElevator matches against
    // and the logs print.
    if (noid == 0) {
      const std::string* name = fieldValue(o.fields, "name");
      r.name = name ? *name : std::string();
    }
    if (packer.pack(o.classNumber, o.fields, one, err) != 0) {
      errors.push_back(at(o.line) + err);
    } else if (one.size() > 0xFFFF) {
      errors.push_back(at(o.line) + "the object is larger than 65535 bytes");
    } else {
      contents.u16be(uint16_t(one.size()));
      contents.bytes(one);
    }
  }
  if (!noids.count(0)) errors.push_back(r.file + ": no region object (noid 0)");
  return errors.size() == before;
}

// A linear search bounded by regionCount, so in a world without a region every number is unknown.
bool ServedWorld::regionIndex(uint32_t number, size_t& index) const {
  for (size_t i = 0; i < regionCount(); ++i)
    if (regions_[i].number == number) {
      index = i;
      return true;
    }
  return false;
}

bool ServedWorld::check(std::vector<std::string>& errors, const std::string& rulesFile,
                        std::map<uint32_t, std::vector<worldc::ObjectSpec>>& further) {
  auto at = [](const std::string& file, int line) { return file + ":" + std::to_string(line) + ": "; };
  // Every resource is checked for being empty. Only message descriptions, whose type sits in the
  // upper 16 bits of the id, are compiled, and each is stored under the lower 16 bits as its
  // message number.
  for (const worldc::WorldResource& r : pack_.resources()) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", unsigned(r.id));
    // A chunk notice cannot carry an empty resource: fullSize 0 would mean "last chunk".
    if (r.bytes.empty()) errors.push_back(std::string("world: resource ") + id + " is empty and cannot be sent");
    if ((r.id >> 16) != worldc::RT_MESSAGE_DESC) continue;
    std::string text(r.bytes.begin(), r.bytes.end());
    // The text is cut at the first NUL, so a description stored with a terminator is parsed
    // without it.
    std::unique_ptr<Cutesi> c = parseStructDefinition(text.substr(0, text.find('\0')));
    if (!c) errors.push_back(std::string("world: message description ") + id + " does not compile");
    else messageDescs_[uint16_t(r.id & 0xFFFF)] = std::move(c);
  }

  auto ruleAt = [&](int line) { return at(rulesFile, line); };
  // Further regions are added only when there is a first region, and a region the rules name but
  // whose objects were not read is reported here.
  if (hasRegion_) {
    for (const RegionRule& r : rules_.regions) {
      auto it = further.find(r.number);
      if (it == further.end()) {
        errors.push_back(ruleAt(r.line) + "region " + std::to_string(r.number) + " has no objects");
        continue;
      }
      ServedRegion region;
      region.number = r.number;
      region.file = r.file;
      region.objects = std::move(it->second);
      regions_.push_back(std::move(region));
    }
  } else if (!rules_.regions.empty() || !rules_.exits.empty()) {
    errors.push_back(rulesFile + ": regions and exits need the first region's file");
  }
  // Regions are packed only when there is a first region; without one the loop stops before
  // packing anything.
  for (ServedRegion& r : regions_) {
    if (!hasRegion_) break;
    packRegion(r, errors);
  }
  // Both ends of the exit are looked up, so an exit with two unknown regions gives two errors.
  for (const ExitRule& e : rules_.exits) {
    size_t i = 0;
    if (!regionIndex(e.from, i)) errors.push_back(ruleAt(e.line) + "exit: there is no region " + std::to_string(e.from));
    if (!regionIndex(e.to, i)) errors.push_back(ruleAt(e.line) + "exit: there is no region " + std::to_string(e.to));
  }
  if (hasRegion_) {
    if (objectNoids_.count(rules_.avatarNoid))
      errors.push_back(at(rulesFile, rules_.avatarLine) + "avatar noid " + std::to_string(rules_.avatarNoid) +
                       " is used by an object of the region");
    std::vector<uint8_t> avatar;
    std::string err;
    // The avatar is packed with a sample name of the largest length, so the size check below
    // measures the largest notice that one user alone can cause.
    if (packAvatar(CHECK_AVATAR_NAME, rules_.avatarNoid, {}, avatar, err) != 0) {
      errors.push_back(at(rulesFile, rules_.avatarLine) + "avatar: " + err);
    } else if (errors.empty()) {
      for (size_t i = 0; i < regions_.size(); ++i) {
        // One message carries the whole region; a larger one could never be sent.
        std::vector<uint8_t> here = regionHere(i, rules_.avatarNoid, {avatar});
        if (here.size() > FRAME_CLIENT_DATA_MAX)
          errors.push_back(regions_[i].file + ": the region notice takes " + std::to_string(here.size()) +
                           " bytes, more than one message holds (" + std::to_string(FRAME_CLIENT_DATA_MAX) + ")");
      }
    }
  }

  // Every message a rule sends must pack, and a reply may only name fields the request has.
  std::vector<uint8_t> scratch;
  for (const SendRule& s : rules_.sends) {
    std::string err;
    if (packMessage(s.message, s.fields, scratch, err) != 0) errors.push_back(at(rulesFile, s.line) + err);
    else if (scratch.size() > FRAME_CLIENT_DATA_MAX) errors.push_back(at(rulesFile, s.line) + "the message is too large");
  }
  // Each reply is tried with every wire field of the request set to "0". substituteFields records
  // any field the reply names that the request does not have, and packing the result checks that
  // the reply's values fit its description.
  for (const AnswerRule& a : rules_.answers) {
    if (a.kind != AnswerKind::Reply) continue;
    FieldValues asked;
    auto d = messageDescs_.find(a.message);
    if (d != messageDescs_.end())
      for (const std::string& n : wireFieldNames(*d->second)) asked.emplace_back(n, "0");
    FieldValues fields;
    std::vector<std::string> missing;
    for (const auto& [n, v] : a.fields) fields.emplace_back(n, substituteFields(v, asked, &missing));
    for (const std::string& m : missing)
      errors.push_back(at(rulesFile, a.line) + "message " + std::to_string(a.message) + " has no field \"" + m + "\"");
    std::string err;
    if (packMessage(a.reply, fields, scratch, err) != 0) errors.push_back(at(rulesFile, a.line) + err);
  }
  return errors.empty();
}

// Builds a record of zeros by unpacking a zero-filled buffer large enough for any instance, sets
// each given field from its text, and then packs the record. The first 8 bytes that sendStruct
// puts in front of the data are dropped. Messages from setField and sendStruct reach report
// through the callback of the report target. The record is freed on every path once it exists.
int ServedWorld::packMessage(uint16_t number, const FieldValues& fields, std::vector<uint8_t>& out,
                             std::string& error) const {
  out.clear();
  auto it = messageDescs_.find(number);
  if (it == messageDescs_.end()) {
    error = "the world has no description of message " + std::to_string(number);
    return 1;
  }
  const Cutesi* desc = it->second.get();
  StructHeap heap;
  // Unpacking zeros gives a record with every field zero, strings empty and arrays without
  // elements, so fields that are not given go out as zeros.
  std::vector<uint8_t> zeros(4 * (STRUCT_INSTANCE_MAX + 1), 0), block;
  if (recvStruct(ReportTarget(), desc, zeros.data(), zeros.size(), heap, block) != 0) {
    error = "the description of message " + std::to_string(number) + " cannot be unpacked";
    return 1;
  }
  StructInstance record = StructInstance::growable(desc, &heap, block);
  std::string report;
  ReportTarget rt(nullptr, [&](std::string_view t) { report.assign(t); });
  int rc = 0;
  for (const auto& [name, value] : fields) {
    // Stops at the first field that cannot be set; rc 1 then skips the packing below.
    if (setField(rt, record, name, value) != 0) {
      error = "message " + std::to_string(number) + ": cannot set " + name + " to \"" + value + "\": " + report;
      rc = 1;
      break;
    }
  }
  std::vector<uint8_t> packed;
  // sendStruct reports success with 1, while the other struct calls here report it with 0.
  if (rc == 0 && sendStruct(rt, desc, block.data(), uint32_t(block.size()), heap, packed) != 1) {
    error = "message " + std::to_string(number) + " does not pack: " + report;
    rc = 1;
  }
  structFree(ReportTarget(), record, true);
  if (rc == 0) out.assign(packed.begin() + 8, packed.end());
  return rc;
}

// Lists only the top-level wire fields whose lookup and conversion to text both succeed. A field
// that fails is left out, and the message as a whole still unpacks.
bool ServedWorld::unpackMessage(uint16_t number, std::span<const uint8_t> data, FieldValues& out) const {
  out.clear();
  auto it = messageDescs_.find(number);
  if (it == messageDescs_.end()) return false;
  const Cutesi* desc = it->second.get();
  StructHeap heap;
  std::vector<uint8_t> block;
  if (recvStruct(ReportTarget(), desc, data.data(), data.size(), heap, block) != 0) return false;
  StructInstance record = StructInstance::growable(desc, &heap, block);
  for (const std::string& name : wireFieldNames(*desc)) {
    FieldAddress where;
    std::string text;
    if (lookupField(ReportTarget(), record, name, where) == 0 && fieldText(ReportTarget(), record, where, text) == 0)
      out.emplace_back(name, text);
  }
  structFree(ReportTarget(), record, true);
  return true;
}

// Uses the world's own description of the failure message when it packs. Otherwise it writes the
// status as a big-endian 16-bit number and then the text as cstring writes it.
std::vector<uint8_t> ServedWorld::failureNotice(uint16_t status, const std::string& text) const {
  std::vector<uint8_t> out;
  std::string err;
  if (packMessage(WORLDSRV_MSG_FAILURE, {{"status", std::to_string(status)}, {"text", text}}, out, err) == 0) return out;
  // A world without the description still gets the layout clients read: status, then the text.
  ByteWriter w(out);
  w.u16be(status);
  w.cstring(text);
  return out;
}

int ServedWorld::packAvatar(const std::string& name, uint16_t noid, const FieldValues& fields,
                            std::vector<uint8_t>& out, std::string& error) const {
  // The fields are appended in this order: the rules' avatar fields, then the caller's fields,
  // then name and noid. Name and noid therefore always follow anything the caller passes.
  FieldValues all = rules_.avatarFields;
  all.insert(all.end(), fields.begin(), fields.end());
  all.emplace_back("name", name);
  all.emplace_back("noid", std::to_string(noid));
  return worldc::ObjectPacker(pack_).pack(WORLDSRV_AVATAR_CLASS, all, out, error);
}

// The 16-bit big-endian size prefix matches the elements packRegion writes, so avatars can be
// appended after a region's objects as further elements.
std::vector<uint8_t> contentsElement(const std::vector<uint8_t>& packedObject) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.u16be(uint16_t(packedObject.size()));
  w.bytes(packedObject);
  return out;
}

// Copies the prepacked contents of the region and appends each avatar as a further element, in the
// order given. Every header value comes from the rules.
std::vector<uint8_t> ServedWorld::regionHere(size_t index, uint16_t avatarNoid,
                                             const std::vector<std::vector<uint8_t>>& avatars) const {
  RegionHere r;
  r.helper = rules_.helper;
  r.guide = rules_.guide;
  r.wizard = rules_.wizard;
  r.avatarNoid = avatarNoid;
  r.userFlags = rules_.userFlags;
  r.permLevel = rules_.permLevel;
  r.paletteId = rules_.palette;
  r.permFlags = rules_.permFlags;
  r.contents = regions_[index].contents;
  for (const std::vector<uint8_t>& a : avatars) {
    std::vector<uint8_t> element = contentsElement(a);
    r.contents.insert(r.contents.end(), element.begin(), element.end());
  }
  return buildRegionHere(r);
}

// Always uses region 0 and the rules' avatar noid, so the notice shows a user alone in the first
// region.
int ServedWorld::regionHere(const std::string& avatarName, std::vector<uint8_t>& out, std::string& error) const {
  std::vector<uint8_t> avatar;
  if (packAvatar(avatarName, rules_.avatarNoid, {}, avatar, error) != 0) return 1;
  out = regionHere(0, rules_.avatarNoid, {avatar});
  return 0;
}

}  // namespace mw::worldsrv
