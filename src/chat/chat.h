// The chat for the layers above it (the page, the program): RunChat,
// ResetChat and the chat's state, all declared in chat/state.h.
#pragma once

#include "chat/state.h"
