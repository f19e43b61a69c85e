// Chat fonts and character-class colours (FontTransform, ClassColour,
// PrintColoured, FontName); declared with the rest of the chat in state.h.
#pragma once

#include "chat/state.h"
