/*
 * Decides the start-up outcomes that come before the dialog: help or version text, leftover
 * arguments, and whether any display Qt will try can be reached. DisplayProblem builds the
 * platform list and display names from Qt's options and the environment. It then tries each entry
 * with the probes in a DisplayProbes, returning an empty string when one answers or when it cannot
 * judge, else a translatable sentence. SystemDisplayProbes supplies the probes that really open an
 * X11 display or connect to a Wayland socket. HandleInfoOptions and RejectLeftoverArguments return
 * -1 when they have nothing to do, else an exit status.
 */
#include "CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <QString>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "cli/CommandDoc.h"
#include "i18n/Language.h"
#include "platform/x11/X11Desktop.h"

namespace app {

namespace {

    constexpr const char kProgram[] = "trelvo";
    // An id above any char value, so the long-only --version cannot clash with a short option
    // letter such as 'h'.
    constexpr int kVersionOption = 256;

    // Everything HelpText prints for --help; each option entry pairs a short letter, or
    // kVersionOption, with its long name.
    const cli::CommandDoc kDoc = {
        kProgram,
        "shrink dropped JPEG and HEIC photos and take screen shots",
        "[OPTION]...",
        R"(Opens the Trelvo dialog at the top-right corner of the screen.

JPEG and HEIC photos, or one folder of them, dropped on the dialog from the file manager are decoded at 1/1, 1/2, 1/4 or 1/8 of their size (one path is a photo when it contains "jpg" in any case or ends in .jpeg, .heic or .heif; a folder gives the files whose names do), shifted in hue, saturation and brightness when the colour shift is on, and encoded again at the chosen quality as <name>s.jpg, beside each photo or in the output folder.

The two capture buttons save the whole screen, or the window last brought to the front, as a JPEG in the output folder, with the same colour shift when it is on. An area shot (the right-click menu, or Shift+click on the screen-shot button) saves a rectangle that you drag out: on X11 over a frozen picture of the screen (Esc or a right click cancels), on Wayland in the desktop's own screen-shot dialog (on sway and other wlroots desktops this needs slurp). Screen, window and area shots are saved as scnYYMMDDhhmmss.jpg, wndYYMMDDhhmmss.jpg and rgnYYMMDDhhmmss.jpg, and each is also put on the clipboard as a picture while the switch "copy to the clipboard too" in the right-click menu is on (the default); on X11 the clipboard holds it while Trelvo runs.

After each job the output folder is shown in the file manager.

The settings are read when the dialog opens and saved when it closes, also when the program is ended by SIGTERM, SIGINT or SIGHUP. Right click (or Shift+F10) for Close, the About box, the area shot and the clipboard switch; Esc closes.)",
        "Besides Qt's own options, such as -platform NAME and -display DISPLAY:",
        {
            {'h', "help", nullptr, "show this help and exit"},
            {kVersionOption, "version", nullptr, "show the version and exit"},
        },
        {
            {"EXIT STATUS",
                "0 when the dialog was closed, 1 when no display could be opened, 2 on a usage "
                "error.",
                true},
            {"ENVIRONMENT",
                R"(DISPLAY: the X server to show the dialog on in an X11 session, or on XWayland when Qt's Wayland plugin (qt6-wayland) is missing.

QT_QPA_PLATFORM: the Qt platform; when it is unset, trelvo asks for Wayland, then X11 ("wayland;xcb") when WAYLAND_DISPLAY is set, else for X11 (xcb).

WAYLAND_DISPLAY, XDG_RUNTIME_DIR: the Wayland compositor, when the platform is wayland.

SWAYSOCK: sway's IPC socket, whose focus events tell the window shot which window was in front (see WAYLAND).

XDG_CURRENT_DESKTOP: on sway and other wlroots desktops, a failed screen shot also names grim (see WAYLAND).

LANGUAGE, LC_ALL, LC_MESSAGES, LANG: the language of Qt's own dialogs and buttons, such as the folder chooser; the rest of the dialog is in Japanese.

XDG_CONFIG_HOME: where the settings live (see FILES).)"},
            {"WAYLAND",
                R"(In a Wayland session trelvo runs natively on Wayland through Qt's Wayland plugin (qt6-wayland), else on XWayland. Either way no application may read the screen there, so both captures are asked of the desktop through the screen-shot interface of xdg-desktop-portal. It needs xdg-desktop-portal and the back end of the desktop: GNOME xdg-desktop-portal-gnome, KDE xdg-desktop-portal-kde, sway and other wlroots desktops xdg-desktop-portal-wlr with xdg-desktop-portal-gtk and grim, which xdg-desktop-portal-wlr runs to take every picture. When the desktop refuses or does not answer within 30 s, the dialog says so and what to install or allow.

On sway the window shot is the last window of another program that had the focus, cut out of a screen shot. GNOME and KDE tell no application which window is in front: there the window is picked in the desktop's own screen-shot dialog.)"},
            {"FILES",
                R"(The settings, one file per user:

  $XDG_CONFIG_HOME/アプリケーション ウィザードで生成されたローカル アプリケーション/trelvo.conf

with ~/.config in place of $XDG_CONFIG_HOME when that is unset or not absolute. The file is named after the program's file name.)"},
            {"SEE ALSO", "trelvo-shrink(1)"},
        },
    };

    // The value of a Qt option given as "-name value", "--name value" or "-name=value".
    const char *QtOptionValue(int argc, char **argv, const char *name)
    {
        const std::size_t length = std::strlen(name);
        // Starts at 1 to skip the program name; the first match wins, and a value after a bare
        // name is taken even when it starts with a dash.
        for (int i = 1; i < argc; ++i) {
            const char *arg = argv[i];
            if (arg[0] != '-') {
                continue;
            }
            // One or two leading dashes are dropped, so "-platform" and "--platform" compare
            // alike; a lone "-" leaves an empty name that matches no non-empty one.
            arg += arg[1] == '-' ? 2 : 1;
            if (std::strncmp(arg, name, length) != 0) {
                continue;
            }
            // The name must end right here: "-platformx" fits neither form and is skipped.
            if (arg[length] == '=') {
                return arg + length + 1;
            }
            // A bare name as the last argument has no value and is passed over.
            if (arg[length] == '\0' && i + 1 < argc) {
                return argv[i + 1];
            }
        }
        return nullptr;
    }

    std::string Environment(const char *name)
    {
        // Unset and set-but-empty both come back as an empty string, which the callers treat
        // alike.
        const char *value = std::getenv(name);
        return value ? value : "";
    }

    bool ConnectsToSocket(const std::string &path)
    {
        sockaddr_un address = {};
        // The path must leave room in sun_path for its terminating zero, which the zeroed address
        // supplies; an empty path, as when XDG_RUNTIME_DIR is unset, fails at once.
        if (path.empty() || path.size() >= sizeof address.sun_path) {
            return false;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        // SOCK_CLOEXEC keeps the probe's descriptor out of any program this process later
        // executes.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        // Only a successful connect counts, so a socket file with nothing listening gives false;
        // the descriptor is closed either way.
        const bool connected =
            connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

} // namespace

const cli::CommandDoc &TrelvoDoc()
{
    return kDoc;
}

int HandleInfoOptions(int argc, char **argv, std::FILE *out)
{
    // Scanning stops at "--"; the first of --help, -h or --version decides, and the status is 1
    // only when the text could not be flushed.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(cli::HelpText(kDoc).c_str(), out);
            return std::fflush(out) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(out, "%s\n", cli::VersionLine(kProgram).c_str());
            return std::fflush(out) == 0 ? 0 : 1;
        }
    }
    // -1 tells the caller that no info option was given and start-up goes on.
    return -1;
}

int RejectLeftoverArguments(int argc, char **argv, std::FILE *err)
{
    if (argc <= 1) {
        return -1;
    }
    // Only the first leftover is named; its leading dash picks the wording, so "-x" is an unknown
    // option and "photo.jpg" an unexpected argument. 2 is the usage-error status of the help text.
    std::fprintf(err, "%s: %s '%s'\nTry '%s --help' for more information.\n", kProgram,
        argv[1][0] == '-' ? "unknown option" : "unexpected argument", argv[1], kProgram);
    return 2;
}

DisplayProbes SystemDisplayProbes()
{
    // The X11 probe takes a display name and the Wayland probe a socket path, the two calls
    // DisplayProblem makes through whatever probes it is given.
    return {[](const char *name) { return platform::CanOpenX11Display(name); }, ConnectsToSocket};
}

std::string DisplayProblem(int argc, char **argv, const DisplayProbes &probes)
{
    std::string platforms;
    // The -platform option comes first, then QT_QPA_PLATFORM.
    if (const char *chosen = QtOptionValue(argc, argv, "platform")) {
        platforms = chosen;
    } else if (!Environment("QT_QPA_PLATFORM").empty()) {
        platforms = Environment("QT_QPA_PLATFORM");
    } else {
        // Qt's own choice when nobody made one.
        platforms = Environment("XDG_SESSION_TYPE") == "wayland" ? "wayland;xcb" : "xcb";
    }

    const char *displayArg = QtOptionValue(argc, argv, "display");
    // -display overrides DISPLAY, as -platform overrides QT_QPA_PLATFORM.
    const std::string display = displayArg ? displayArg : Environment("DISPLAY");
    std::string waylandName = Environment("WAYLAND_DISPLAY");
    waylandName = waylandName.empty() ? "wayland-0" : waylandName;
    const std::string runtimeDir = Environment("XDG_RUNTIME_DIR");
    // An absolute WAYLAND_DISPLAY is the socket itself; otherwise it is joined to XDG_RUNTIME_DIR,
    // so wayland-0 under /run/user/1000 gives /run/user/1000/wayland-0, and with no runtime dir
    // the path stays empty and the probe fails.
    const std::string waylandSocket = waylandName[0] == '/' ? waylandName
        : runtimeDir.empty()                                ? std::string()
                                                            : runtimeDir + "/" + waylandName;

    // Qt tries the platforms of a list in turn, each with its options after a colon.
    bool triedX11 = false;
    bool triedWayland = false;
    std::size_t start = 0;
    // The <= lets a trailing ';' or an empty list yield one last empty entry, which is skipped.
    // For "xcb:foo;wayland-egl" the names are "xcb" and "wayland-egl".
    while (start <= platforms.size()) {
        std::size_t end = platforms.find(';', start);
        end = end == std::string::npos ? platforms.size() : end;
        const std::string entry = platforms.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        start = end + 1;
        if (name == "xcb") {
            triedX11 = true;
            // With DISPLAY empty, xcb counts as tried without a probe, so the message can say
            // DISPLAY is not set.
            if (!display.empty() && probes.x11(display.c_str())) {
                return {};
            }
        } else if (name.compare(0, 7, "wayland") == 0) {
            // Any name starting with "wayland", such as wayland-egl, is probed at the one socket
            // path.
            triedWayland = true;
            if (probes.wayland(waylandSocket)) {
                return {};
            }
        } else if (!name.empty()) {
            return {}; // a platform this does not know how to check: Qt will say
        }
    }
    // Empty means no problem found, also when the list named no platform at all.
    if (!triedX11 && !triedWayland) {
        return {};
    }
    // Whole sentences, so that a catalogue can translate them.
    const QString x11 = QString::fromStdString(display);
    const QString wayland = QString::fromStdString(waylandName);
    QString problem;
    // One message for each case: only X11 tried, only Wayland tried, or both; the X11 part says
    // DISPLAY is unset instead of quoting an empty name.
    if (!triedWayland) {
        problem = display.empty()
            ? i18n::Translate("app",
                "cannot open the display (DISPLAY is not set): set DISPLAY to the X server of a "
                "running desktop (under Wayland, XWayland's)")
            : i18n::Translate("app",
                "cannot open the display \"%1\": set DISPLAY to the X server of a running desktop "
                "(under Wayland, XWayland's)")
                  .arg(x11);
    } else if (!triedX11) {
        problem = i18n::Translate("app",
            "cannot open the Wayland display \"%1\": set DISPLAY to the X server of a running "
            "desktop (under Wayland, XWayland's), or WAYLAND_DISPLAY to a running compositor")
                      .arg(wayland);
    } else {
        problem = display.empty()
            ? i18n::Translate("app",
                "cannot open the display (DISPLAY is not set) nor the Wayland display \"%1\": set "
                "DISPLAY to the X server of a running desktop (under Wayland, XWayland's), or "
                "WAYLAND_DISPLAY to a running compositor")
                  .arg(wayland)
            : i18n::Translate("app",
                "cannot open the display \"%1\" nor the Wayland display \"%2\": set DISPLAY to "
                "the X server of a running desktop (under Wayland, XWayland's), or "
                "WAYLAND_DISPLAY to a running compositor")
                  .arg(x11, wayland);
    }
    // Non-empty only on this path, so callers can test the result for emptiness.
    return problem.toStdString();
}

} // namespace app
