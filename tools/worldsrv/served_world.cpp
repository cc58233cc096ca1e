#include "served_world.h"

#include <algorithm>
#include <cstdio>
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

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

const std::string* fieldValue(const FieldValues& fields, const std::string& name) {
  for (const auto& [n, v] : fields)
    if (n == name) return &v;
  return nullptr;
}

// The names of the top-level fields of a description that travel on the wire.
std::vector<std::string> wireFieldNames(const Cutesi& c) {
  std::vector<std::string> names;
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
  return make(std::move(pack.pack), std::move(region), std::move(rules), error, files.regionPath,
              files.rulesPath.empty() ? "rules" : files.rulesPath);
}

std::shared_ptr<const ServedWorld> ServedWorld::make(worldc::WorldPack pack,
                                                     std::optional<std::vector<worldc::ObjectSpec>> region,
                                                     WorldRules rules, std::string& error, const std::string& regionFile,
                                                     const std::string& rulesFile) {
  std::shared_ptr<ServedWorld> w(new ServedWorld());
  w->pack_ = std::move(pack);
  w->hasRegion_ = region.has_value();
  if (region) w->objects_ = std::move(*region);
  w->rules_ = std::move(rules);
  std::vector<std::string> errors;
  if (!w->check(errors, regionFile, rulesFile)) {
    error = join(errors);
    return nullptr;
  }
  return w;
}

bool ServedWorld::check(std::vector<std::string>& errors, const std::string& regionFile, const std::string& rulesFile) {
  auto at = [](const std::string& file, int line) { return file + ":" + std::to_string(line) + ": "; };
  for (const worldc::WorldResource& r : pack_.resources()) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", unsigned(r.id));
    // A chunk notice cannot carry an empty resource: fullSize 0 would mean "last chunk".
    if (r.bytes.empty()) errors.push_back(std::string("world: resource ") + id + " is empty and cannot be sent");
    if ((r.id >> 16) != worldc::RT_MESSAGE_DESC) continue;
    std::string text(r.bytes.begin(), r.bytes.end());
    std::unique_ptr<Cutesi> c = parseStructDefinition(text.substr(0, text.find('\0')));
    if (!c) errors.push_back(std::string("world: message description ") + id + " does not compile");
    else messageDescs_[uint16_t(r.id & 0xFFFF)] = std::move(c);
  }

  // The region: every object packs, noids are unique, and noid 0 is the region object.
  worldc::ObjectPacker packer(pack_);
  ByteWriter contents(regionContents_);
  std::set<long> noids;
  for (const worldc::ObjectSpec& o : objects_) {
    std::vector<uint8_t> one;
    std::string err;
    long noid = 0;
    const std::string* noidText = fieldValue(o.fields, "noid");
    if (!noidText || !parseInteger(*noidText, noid) || noid < 0 || noid > 0xFFFE) {
      errors.push_back(at(regionFile, o.line) + "every object needs a noid from 0 to 65534");
      continue;
    }
    if (!noids.insert(noid).second) errors.push_back(at(regionFile, o.line) + "noid " + std::to_string(noid) + " is used twice");
    if (noid == 0) {
      const std::string* name = fieldValue(o.fields, "name");
      regionName_ = name ? *name : std::string();
    }
    if (packer.pack(o.classNumber, o.fields, one, err) != 0) {
      errors.push_back(at(regionFile, o.line) + err);
    } else if (one.size() > 0xFFFF) {
      errors.push_back(at(regionFile, o.line) + "the object is larger than 65535 bytes");
    } else {
      contents.u16be(uint16_t(one.size()));
      contents.bytes(one);
    }
  }
  if (hasRegion_) {
    if (!noids.count(0)) errors.push_back(regionFile + ": no region object (noid 0)");
    if (noids.count(rules_.avatarNoid))
      errors.push_back(at(rulesFile, rules_.avatarLine) + "avatar noid " + std::to_string(rules_.avatarNoid) +
                       " is used by an object of the region");
    std::vector<uint8_t> here;
    std::string err;
    if (packAvatar(CHECK_AVATAR_NAME, here, err) != 0) {
      errors.push_back(at(rulesFile, rules_.avatarLine) + "avatar: " + err);
    } else if (errors.empty() && (regionHere(CHECK_AVATAR_NAME, here, err) != 0 || here.size() > FRAME_CLIENT_DATA_MAX)) {
      // One message carries the whole region; a larger one could never be sent.
      errors.push_back(regionFile + ": the region notice takes " + std::to_string(here.size()) +
                       " bytes, more than one message holds (" + std::to_string(FRAME_CLIENT_DATA_MAX) + ")");
    }
  }

  // Every message a rule sends must pack, and a reply may only name fields the request has.
  std::vector<uint8_t> scratch;
  for (const SendRule& s : rules_.sends) {
    std::string err;
    if (packMessage(s.message, s.fields, scratch, err) != 0) errors.push_back(at(rulesFile, s.line) + err);
    else if (scratch.size() > FRAME_CLIENT_DATA_MAX) errors.push_back(at(rulesFile, s.line) + "the message is too large");
  }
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
    if (setField(rt, record, name, value) != 0) {
      error = "message " + std::to_string(number) + ": cannot set " + name + " to \"" + value + "\": " + report;
      rc = 1;
      break;
    }
  }
  std::vector<uint8_t> packed;
  if (rc == 0 && sendStruct(rt, desc, block.data(), uint32_t(block.size()), heap, packed) != 1) {
    error = "message " + std::to_string(number) + " does not pack: " + report;
    rc = 1;
  }
  structFree(ReportTarget(), record, true);
  if (rc == 0) out.assign(packed.begin() + 8, packed.end());
  return rc;
}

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

int ServedWorld::packAvatar(const std::string& name, std::vector<uint8_t>& out, std::string& error) const {
  FieldValues fields = rules_.avatarFields;
  fields.emplace_back("name", name);
  fields.emplace_back("noid", std::to_string(rules_.avatarNoid));
  return worldc::ObjectPacker(pack_).pack(WORLDSRV_AVATAR_CLASS, fields, out, error);
}

int ServedWorld::regionHere(const std::string& avatarName, std::vector<uint8_t>& out, std::string& error) const {
  RegionHere r;
  r.helper = rules_.helper;
  r.guide = rules_.guide;
  r.wizard = rules_.wizard;
  r.avatarNoid = rules_.avatarNoid;
  r.userFlags = rules_.userFlags;
  r.permLevel = rules_.permLevel;
  r.paletteId = rules_.palette;
  r.permFlags = rules_.permFlags;
  r.contents = regionContents_;
  std::vector<uint8_t> avatar;
  if (packAvatar(avatarName, avatar, error) != 0) return 1;
  ByteWriter w(r.contents);
  w.u16be(uint16_t(avatar.size()));
  w.bytes(avatar);
  out = buildRegionHere(r);
  return 0;
}

}  // namespace mw::worldsrv
