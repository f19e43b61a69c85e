#include "chat/chat.h"

namespace chat {

ChatGlobals Chat;

}  // namespace chat
