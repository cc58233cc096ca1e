// A compiled world as the server serves it: the pack (the resources of the update), the regions
// (objects from region object files, packed by their classes' descriptions in the pack; the first
// from the server's region file, further ones named by the rules and joined by their exits) and
// the rules (world_rules.h). Everything is checked against everything else when the world is loaded,
// so a bad pack, an object that does not pack or a rule naming a message the world does not
// describe stops the server at start, never a client later.
//
// A ServedWorld is immutable once made and may be shared by several servers and threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "wire/cutesi.h"
#include "world_messages.h"
#include "world_rules.h"
#include "worldc/world_objects.h"
#include "worldc/world_pack.h"

namespace mw::worldsrv {

struct WorldFiles {
  std::string packPath;    // the compiled world (merewyn-worldc)
  std::string regionPath;  // a region object file; empty: no region notices are sent
  std::string rulesPath;   // a rules file; empty: no rules (every request is answered by none)
};

// One region of the world: its objects packed once, without the avatars of the users in it.
struct ServedRegion {
  uint32_t number = 0;
  std::string name;                  // of the region object (noid 0)
  std::string file;                  // the object file, for messages
  std::vector<worldc::ObjectSpec> objects;
  std::vector<uint8_t> contents;     // contents vector elements of the objects
};

// A packed object as one element of a contents vector: its 16-bit size, then the object.
std::vector<uint8_t> contentsElement(const std::vector<uint8_t>& packedObject);

class ServedWorld {
 public:
  // Reads and checks the files. Null with `error` (one "FILE:LINE: text" or "FILE: text" per line).
  static std::shared_ptr<const ServedWorld> load(const WorldFiles& files, std::string& error);
  // The same from parts in memory. No region objects: the world sends no region notices.
  // `further` holds the objects of the rules' further regions by region number.
  static std::shared_ptr<const ServedWorld> make(worldc::WorldPack pack,
                                                 std::optional<std::vector<worldc::ObjectSpec>> region,
                                                 WorldRules rules, std::string& error,
                                                 const std::string& regionFile = "region",
                                                 const std::string& rulesFile = "rules",
                                                 std::map<uint32_t, std::vector<worldc::ObjectSpec>> further = {});

  const worldc::WorldPack& pack() const { return pack_; }
  const WorldRules& rules() const { return rules_; }
  bool hasRegion() const { return hasRegion_; }
  // The name of the first region's region object (noid 0), for logs.
  const std::string& regionName() const { return regions_.front().name; }
  size_t regionObjectCount() const { return regions_.front().objects.size(); }
  // The regions, the first one (region 1) first; empty without a region.
  size_t regionCount() const { return hasRegion_ ? regions_.size() : 0; }
  const ServedRegion& region(size_t index) const { return regions_[index]; }
  // The index of a region by its number; false when the world has no such region.
  bool regionIndex(uint32_t number, size_t& index) const;
  // True when an object of some region has this noid (avatars must not take it).
  bool objectNoid(uint16_t noid) const { return objectNoids_.count(noid) != 0; }

  // The wire data of message `number` with the given field values (others zero), packed by the
  // world's description of the message. 0, or 1 with `error` (no description, a bad field).
  int packMessage(uint16_t number, const FieldValues& fields, std::vector<uint8_t>& out, std::string& error) const;
  // The top-level fields of a received message as name and value text. False when the world has
  // no description of the message or the data does not unpack.
  bool unpackMessage(uint16_t number, std::span<const uint8_t> data, FieldValues& out) const;
  bool describes(uint16_t number) const { return messageDescs_.count(number) != 0; }
  // The failure notice 70 with a status and a text.
  std::vector<uint8_t> failureNotice(uint16_t status, const std::string& text) const;

  // The region-here-is notice for a user alone in the first region: the rules' header values, the
  // region's objects and the user's avatar (class 21, noid from the rules) called `avatarName`.
  // 0, or 1 with `error`.
  int regionHere(const std::string& avatarName, std::vector<uint8_t>& out, std::string& error) const;
  // The region-here-is notice of region `index` for the user whose avatar has `avatarNoid`:
  // the region's objects, then `avatars` (packed avatar objects, the user's own among them).
  std::vector<uint8_t> regionHere(size_t index, uint16_t avatarNoid,
                                  const std::vector<std::vector<uint8_t>>& avatars) const;
  // A user's avatar object (class 21): the rules' avatar fields, then `fields` (which win), the
  // name and the noid. 0, or 1 with `error`.
  int packAvatar(const std::string& name, uint16_t noid, const FieldValues& fields, std::vector<uint8_t>& out,
                 std::string& error) const;

 private:
  ServedWorld() = default;
  bool check(std::vector<std::string>& errors, const std::string& rulesFile,
             std::map<uint32_t, std::vector<worldc::ObjectSpec>>& further);
  bool packRegion(ServedRegion& r, std::vector<std::string>& errors);

  worldc::WorldPack pack_;
  std::vector<ServedRegion> regions_;
  std::set<uint16_t> objectNoids_;
  bool hasRegion_ = false;
  WorldRules rules_;
  std::map<uint16_t, std::unique_ptr<Cutesi>> messageDescs_;
};

}  // namespace mw::worldsrv
