#pragma once

#include "app/platform.h"

namespace sintesi {

// The common dialogs and MessageBoxA; needs no context.
Platform windows_platform();

}  // namespace sintesi
