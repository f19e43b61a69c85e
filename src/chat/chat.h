// Chat-wide state that other subsystems read (the status bar shows
// ConfigNumber and MaxConfig); the whole chat state is in chat/state.h.
#pragma once

#include "chat/state.h"
