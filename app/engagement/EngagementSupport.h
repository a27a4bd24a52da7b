#pragma once
// Small helpers the engagement screens share.
#include "app/foundation/Localized.h"
#include "app/foundation/OwnerThread.h"

namespace vorlan::engagement {

using foundation::localizedOr;

using foundation::onOwnerThread;

} // namespace vorlan::engagement
