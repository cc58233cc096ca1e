// A compiled world as the server serves it: the pack (the resources of the update), the region
// (objects from a region object file, packed by their classes' descriptions in the pack) and the
// rules (world_rules.h). Everything is checked against everything else when the world is loaded,
// so a bad pack, an object that does not pack or a rule naming a message the world does not
// describe stops the server at start, never a client later.
//
// A ServedWorld is immutable once made and may be shared by several servers and threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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

class ServedWorld {
 public:
  // Reads and checks the files. Null with `error` (one "FILE:LINE: text" or "FILE: text" per line).
  static std::shared_ptr<const ServedWorld> load(const WorldFiles& files, std::string& error);
  // The same from parts in memory. No region objects: the world sends no region notices.
  static std::shared_ptr<const ServedWorld> make(worldc::WorldPack pack,
                                                 std::optional<std::vector<worldc::ObjectSpec>> region,
                                                 WorldRules rules, std::string& error,
                                                 const std::string& regionFile = "region",
                                                 const std::string& rulesFile = "rules");

  const worldc::WorldPack& pack() const { return pack_; }
  const WorldRules& rules() const { return rules_; }
  bool hasRegion() const { return hasRegion_; }
  // The name of the region object (noid 0), for logs.
  const std::string& regionName() const { return regionName_; }
  size_t regionObjectCount() const { return objects_.size(); }

  // The wire data of message `number` with the given field values (others zero), packed by the
  // world's description of the message. 0, or 1 with `error` (no description, a bad field).
  int packMessage(uint16_t number, const FieldValues& fields, std::vector<uint8_t>& out, std::string& error) const;
  // The top-level fields of a received message as name and value text. False when the world has
  // no description of the message or the data does not unpack.
  bool unpackMessage(uint16_t number, std::span<const uint8_t> data, FieldValues& out) const;
  bool describes(uint16_t number) const { return messageDescs_.count(number) != 0; }
  // The failure notice 70 with a status and a text.
  std::vector<uint8_t> failureNotice(uint16_t status, const std::string& text) const;

  // The region-here-is notice for a user: the rules' header values, the region's objects and the
  // user's avatar (class 21, noid from the rules) called `avatarName`. 0, or 1 with `error`.
  int regionHere(const std::string& avatarName, std::vector<uint8_t>& out, std::string& error) const;

 private:
  ServedWorld() = default;
  bool check(std::vector<std::string>& errors, const std::string& regionFile, const std::string& rulesFile);
  int packAvatar(const std::string& name, std::vector<uint8_t>& out, std::string& error) const;

  worldc::WorldPack pack_;
  std::vector<worldc::ObjectSpec> objects_;
  bool hasRegion_ = false;
  std::string regionName_;
  WorldRules rules_;
  std::map<uint16_t, std::unique_ptr<Cutesi>> messageDescs_;
  std::vector<uint8_t> regionContents_;  // the region's objects, the avatar not included
};

}  // namespace mw::worldsrv
