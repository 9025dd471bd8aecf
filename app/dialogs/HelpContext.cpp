/*
 * Keeps one process-wide handler in a function-local static, and ShowHelpContext forwards topics
 * to it.
 */
#include "HelpContext.h"

#include <utility>

namespace {
HelpContextHandler& Handler()
{
    static HelpContextHandler h;
    return h;
}
}  // namespace

HelpContextHandler SetHelpContextHandler(HelpContextHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}

void ShowHelpContext(int topic)
{
    if (Handler()) Handler()(topic);
}
