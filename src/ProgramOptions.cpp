/*
 * Turns the argument list into a ProgramOptions in one left-to-right pass, then checks for flags
 * that contradict each other. Two small helpers inside the loop fetch a flag's value and move the
 * index on, and numeric values go through a strict parser. A bad argument throws UsageError, so
 * the caller gets either a complete set of options or none. Paths are kept as plain text and are
 * not opened here.
 */
#include "src/ProgramOptions.h"

#include <charconv>

namespace pelora {

namespace {

// Accepts text only when the whole of it is a base-10 number that fits T. from_chars skips no
// blanks and takes no plus sign, and it takes a minus sign only for signed types, so "-1" parses
// as a client version but not as a seed. "12x" stops at the x, which leaves ptr short of end, and
// throws too.
template <typename T>
T parseNumber(const std::string& flag, const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        throw UsageError(flag + " wants a whole number, got \"" + text + "\"");
    }
    return value;
}

}  // namespace

// The list holds flags and values without the program name, since args[0] is already matched as a
// flag. A repeated flag overwrites its earlier value. --help does not end the loop, so a bad flag
// after it still throws.
ProgramOptions parseProgramOptions(const std::vector<std::string>& args) {
    ProgramOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Moves i onto the value, so the loop's own ++i then lands on the next flag. The reference
        // flag was bound before the move and still names the flag in error messages.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw UsageError(flag + " needs a value");
            }
            return args[++i];
        };
        // An empty path would look the same as a flag that was not given, because the path fields
        // start out empty.
        auto nonEmpty = [&]() -> std::string {
            const std::string& v = value();
            if (v.empty()) {
                throw UsageError(flag + " needs a non-empty value");
            }
            return v;
        };

        if (flag == "--headless") {
            options.headless = true;
        } else if (flag == "--help" || flag == "-h") {
            options.help = true;
        } else if (flag == "--data-dir") {
            options.dataDir = nonEmpty();
        } else if (flag == "--res-dir") {
            options.resDir = nonEmpty();
        } else if (flag == "--settings") {
            options.settingsFile = nonEmpty();
        } else if (flag == "--platform") {
            const std::string& p = value();
            if (p != "android" && p != "ios") {
                throw UsageError("--platform is android or ios, got \"" + p + "\"");
            }
            options.platform = p;
        } else if (flag == "--client-version") {
            options.clientVersion = parseNumber<int64_t>(flag, value());
        } else if (flag == "--seed") {
            options.seed = parseNumber<uint64_t>(flag, value());
        } else if (flag == "--local-hour") {
            const int hour = parseNumber<int>(flag, value());
            // parseNumber only guarantees an int, so 24 gets this far and is turned down here,
            // while 0 passes.
            if (hour < 0 || hour > 23) {
                throw UsageError("--local-hour is an hour of the day, 0 to 23, got " +
                                 std::to_string(hour));
            }
            options.localHour = hour;
        } else if (flag == "--script") {
            options.scriptFile = nonEmpty();
        } else if (flag == "--trace") {
            options.traceFile = nonEmpty();
        } else if (flag == "--frame-times") {
            options.frameTimes = true;
        } else if (flag == "--renderer") {
            const std::string& r = value();
            if (r != "auto" && r != "software" && r != "accelerated") {
                throw UsageError("--renderer is auto, software or accelerated, got \"" + r + "\"");
            }
            options.renderer = r;
        } else {
            throw UsageError("unknown flag \"" + flag + "\" (see --help)");
        }
    }
    // Pairs of flags are compared after the loop, so the order in which they were given does not
    // matter.
    if (options.frameTimes && options.headless) {
        throw UsageError("--frame-times shows over the window; there is none with --headless");
    }
    // Only an explicit "accelerated" clashes; the default "auto" passes together with --headless.
    if (options.headless && options.renderer == "accelerated") {
        throw UsageError(
            "--renderer accelerated needs a window; --headless always draws with the "
            "software renderer");
    }
    return options;
}

std::string programUsage() {
    return R"(usage: pelora [flags]

  --headless            no window: render off-screen, real time
  --data-dir DIR        writable folder (preferences, update folder, caches);
                        default: the per-user folder of the desktop
  --res-dir DIR         resource folder searched before the packaged resources
  --settings FILE       deployment settings (JSON: serverUrl, pictureUrl, shareHost,
                        courierUrl, wechatAppId, wechatPartnerId,
                        wechatAppSecret)
  --platform P          android or ios (default ios)
  --client-version N    installed build number (default: this build's own)
  --seed N              seed of every random draw, for repeatable runs
  --local-hour H        the device's hour of the day (0-23) as the app reads it;
                        with --seed a run repeats exactly
  --script FILE         drive the app from a script (see README)
  --trace FILE          write what the app does as JSON lines
  --frame-times         show the last second's mean and worst frame over the window
                        (F3 turns it on and off)
  --renderer R          auto, software or accelerated: what the window draws
                        with (auto: software where OpenGL itself runs on the
                        processor, else accelerated)
  --help                this text
)";
}

}  // namespace pelora
