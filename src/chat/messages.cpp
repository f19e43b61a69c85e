// Online messages during a chat: the newest one from the mailbox becomes the
// status scroller's text.
#include "chat/messages.h"

#include "bbs/messages.h"
#include "chat/scroller.h"
#include "core/text.h"

namespace chat {

bool MessageOnFirstPass(const ChatState& st) { return st.MessageFirstPass && st.ScrollPos > 0; }

void CheckOnlineMessageInChat(ChatState& st) {
  // A message is shown once in full: while the one before is still on its
  // first way through the box the mailbox is left alone, and the check
  // comes at the first second after that pass has ended.
  if (MessageOnFirstPass(st)) {
    st.MessageCheckDue = true;
    return;
  }
  st.MessageCheckDue = false;
  bbs::OnlineMessage m;
  if (!bbs::TakeNewestMessage(&m)) return;
  const std::string text =
      text::CutAt(m.Sender.str() + "[NODE:" + text::IntToStr(m.SenderNode) + "]:" + m.Text.str(), 80);
  StartScroller(st, text);
  st.MessageFirstPass = true;
  st.Message = m;
  st.SecondsCount = 0;
}

void ReturnUnseenMessage(ChatState& st) {
  // Once its last character has reached the box's left column every
  // character has crossed the whole box: the blank steps after it show
  // nothing more, and a message returned then would be shown twice.
  const bool seen_through = st.ScrollPos >= st.ScrollText.view().size() + kScrollBoxWidth;
  if (!MessageOnFirstPass(st) || seen_through) return;
  st.MessageFirstPass = false;
  bbs::ReturnMessage(st.Message);
}

}  // namespace chat
