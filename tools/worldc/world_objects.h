// Object records for a region's contents vector, built from a compiled world: a server lists the
// objects of a region as a class number and field values by name, and packs each one with the
// instance description its class names. The same files and rules serve every world, so a world's
// descriptions and its region data cannot drift apart unnoticed.
//
// Region object file (e.g. world/demo/region.objects), one object per line, words split like a
// Tcl list, "#" starts a comment line:
//
//   object CLASS FIELD VALUE ?FIELD VALUE ...?
//
// FIELD is a field of the class's instance description ("name", "noid", "x", "horizon", ...);
// "classNumber" is set from CLASS. Fields not given are zero.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "worldc/world_pack.h"

namespace mw::worldc {

using FieldValues = std::vector<std::pair<std::string, std::string>>;

struct ObjectSpec {
  int line = 0;
  uint16_t classNumber = 0;
  FieldValues fields;
};

struct RegionObjects {
  bool ok = false;
  std::vector<ObjectSpec> objects;
  std::vector<std::string> errors;  // "FILE:LINE: text"
};

RegionObjects readRegionObjects(const std::string& path);

class ObjectPacker {
 public:
  explicit ObjectPacker(const WorldPack& pack) : pack_(pack) {}

  // The wire form of one object (it begins with its 16-bit class number), as a contents vector
  // element holds it after its size. 0, or 1 with `error` set (no such class, a field that the
  // description lacks or a value that does not fit).
  int pack(uint16_t classNumber, const FieldValues& fields, std::vector<uint8_t>& out,
           std::string& error) const;

  // A contents vector of the objects: each packed object after its 16-bit big-endian size.
  int contentsVector(const std::vector<ObjectSpec>& objects, std::vector<uint8_t>& out,
                     std::string& error) const;

 private:
  const WorldPack& pack_;
};

}  // namespace mw::worldc
