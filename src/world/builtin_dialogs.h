// The client's own small dialogs (preferences, ignoring) on the dialog builder: a description from
// the social layer made into the one builder dialog, and the builder's getters and setters as the
// layer's event handlers reach them, control by name.
#pragma once

#include "dialogs/dialog_builder.h"
#include "social/social_types.h"

namespace mw {

// Creates, makes and shows the dialog with every control's value; `waiter` is called when the
// dialog is killed (by any path). False, with nothing left open, when the builder refuses (another
// dialog is open).
bool showBuiltInDialog(DialogBuilder& builder, const BuiltInDialog& dialog, DialogWaiter waiter);

// The open dialog of the builder as DialogAccess.
DialogAccess builderAccess(DialogBuilder& builder);

}  // namespace mw
