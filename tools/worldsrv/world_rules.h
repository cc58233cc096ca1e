// The server-side behaviour of a served world: a small rules file that says what the region
// header carries, what the user's avatar looks like, what the server sends after login and how it
// answers the messages clients send to objects. Objects have no code on the server; every answer
// is a rule, so a test or a demo changes behaviour by editing text.
//
// One statement per line, words split like a Tcl list, "#" starts a comment line. NOID is a
// number, "avatar" (the user's avatar) or, in "on" rules, "*" (any noid). FIELDS is a braced list
// of field names and values of the message's description in the world.
//
//   helper NAME | guide NAME | wizard NAME     region header names (default empty)
//   user-flags N | perm-level N | perm-flags N | palette N   region header values (default 0)
//   avatar-noid N                   noid of the user's avatar object (default 100)
//   avatar FIELD VALUE ...          fields of the user's avatar (class 21); name and noid are set
//                                   by the server
//   send NOID MSG ?FIELDS? ?after MS?   sent after the region contents at login (MS: delay)
//   on NOID MSG reply NUMBER ?FIELDS?   answer with message NUMBER to the same noid
//   on NOID MSG fail STATUS TEXT        answer with the failure notice 70 (status and text)
//   on NOID MSG silent                  never answer (a client's reply wait then times out)
//   request MSG                         MSG is a request even without an "on" rule
//   region NUMBER FILE              a further region: its number and its object file (a relative
//                                   name is read beside the first region's file)
//   exit REGION DIRECTION REGION    leaving REGION in DIRECTION (0 to 3, message 102) enters the
//                                   other region
//
// The region of the region file given to the server (--region) is region 1.
//
// A value in a reply's FIELDS may name fields of the message being answered: "$question" stands
// for that field's text, "$$" for a "$". Every message number named by an "on" rule or a
// "request" statement is a request: one that no rule serves (another noid) is answered with the
// failure notice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "worldc/world_objects.h"

namespace mw::worldsrv {

using worldc::FieldValues;

constexpr uint16_t WORLDSRV_AVATAR_CLASS = 21;
constexpr uint16_t WORLDSRV_DEFAULT_AVATAR_NOID = 100;
constexpr uint16_t WORLDSRV_MSG_FAILURE = 70;
// The region of the region file given to the server; further regions come from "region" rules.
constexpr uint32_t WORLDSRV_FIRST_REGION = 1;
constexpr long REGION_NUMBER_MAX = 0x7FFFFFFF;
// Exits lead in four directions, as the region's validExits list them.
constexpr long REGION_DIRECTIONS = 4;

struct NoidRef {
  enum Kind : uint8_t { Number, Avatar, Any };
  Kind kind = Number;
  uint16_t noid = 0;

  // The noid this names for a user whose avatar has `avatarNoid` (Any: none).
  bool matches(uint16_t noid, uint16_t avatarNoid) const {
    return kind == Any || (kind == Avatar ? noid == avatarNoid : noid == this->noid);
  }
  uint16_t resolve(uint16_t avatarNoid) const { return kind == Avatar ? avatarNoid : noid; }
};

struct SendRule {
  int line = 0;
  NoidRef target;
  uint16_t message = 0;
  FieldValues fields;
  uint32_t delayMs = 0;
};

enum class AnswerKind : uint8_t { Reply, Fail, Silent };

struct AnswerRule {
  int line = 0;
  NoidRef target;
  uint16_t message = 0;
  AnswerKind kind = AnswerKind::Silent;
  uint16_t reply = 0;    // Reply: the message number sent back
  FieldValues fields;    // Reply: its fields (values may use $field)
  uint16_t status = 0;   // Fail
  std::string text;      // Fail
};

struct RegionRule {
  int line = 0;
  uint32_t number = 0;
  std::string file;  // as written
};

struct ExitRule {
  int line = 0;
  uint32_t from = 0;
  uint16_t direction = 0;
  uint32_t to = 0;
};

struct WorldRules {
  std::string helper, guide, wizard;
  uint16_t userFlags = 0;
  uint16_t permLevel = 0;
  uint16_t palette = 0;
  uint32_t permFlags = 0;
  uint16_t avatarNoid = WORLDSRV_DEFAULT_AVATAR_NOID;
  int avatarLine = 0;
  FieldValues avatarFields;
  std::vector<SendRule> sends;
  std::vector<AnswerRule> answers;
  std::vector<uint16_t> requests;  // from "request" statements and every "on" rule
  std::vector<RegionRule> regions;  // further regions, in file order
  std::vector<ExitRule> exits;

  // The exit out of `region` in `direction`; null when there is none.
  const ExitRule* findExit(uint32_t region, uint16_t direction) const;

  // The first rule, in file order, for this message to this noid; null when none.
  const AnswerRule* findAnswer(uint16_t noid, uint16_t message, uint16_t avatarNoid) const;
  bool isRequest(uint16_t message) const;
};

// Every problem as "FILE:LINE: text" (FILE as given). True when there was none.
bool parseWorldRules(std::string_view text, const std::string& fileName, WorldRules& out,
                     std::vector<std::string>& errors);
bool readWorldRules(const std::string& path, WorldRules& out, std::vector<std::string>& errors);

// Replaces "$name" by the value of the field `name` in `fields` ("$$" gives "$"). A name that is
// not among the fields stays as it is written. `missing`, when given, collects such names.
std::string substituteFields(std::string_view value, const FieldValues& fields,
                             std::vector<std::string>* missing = nullptr);

}  // namespace mw::worldsrv
