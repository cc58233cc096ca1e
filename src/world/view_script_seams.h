// Connects the script commands that reach into objects' display states (chores, spots) to the
// renderer's display states, once the script host and the view both exist.
#pragma once

namespace mw {

class RegionView;
class ScriptHost;

void connectViewToScripts(ScriptHost& host, RegionView& view);

}  // namespace mw
