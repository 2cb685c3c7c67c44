#pragma once

#include <ctime>
#include <string>

#include <QImage>
#include <QVariantMap>

#include "platform/IDesktop.h"

namespace platform {

// What the user reads when the desktop gives no screen shot: what is missing and what to do.
extern const char kPortalAdvice[];

// What a Response of the portal's Request means for the program.
struct PortalAnswer
{
    Grab grab = Grab::Failed;
    std::string file; // Taken: the local file the portal wrote
    std::string reason; // Failed: why, with kPortalAdvice where installing or allowing helps
};

// Reads the Response signal's code and results: 0 with a local file "uri" is a picture, 1 the
// user's cancel, anything else a refusal.
PortalAnswer InterpretResponse(unsigned code, const QVariantMap &results);

// Whether the portal's `file` may be removed after reading it: a regular file of this user (not
// a link), modified no earlier than `requestStart`, less the coarsest file-time step. Some back
// ends write into the user's home; anything else there stays.
bool MadeForRequest(const std::string &file, const struct timespec &requestStart);

// The screen-shot interface of xdg-desktop-portal on the session bus.
class CPortalScreenshot
{
public:
    struct Result
    {
        Grab grab = Grab::Failed;
        QImage picture; // Taken: the whole picture the desktop gave
        std::string reason;
    };

    // Asks for a screen shot, or with `interactive` lets the user choose in the desktop's dialog,
    // and waits for the answer up to `timeoutMs`, handling events meanwhile. The portal's file is
    // read and removed when it was made for this request.
    static Result Take(bool interactive, int timeoutMs);
};

} // namespace platform
