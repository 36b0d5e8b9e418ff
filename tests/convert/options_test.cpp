// The command line: every option, how its value text converts, the value
// text that a bare option takes over, the usage line, the file operand and
// standard input.
#include "check.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace gifw;

namespace {

const std::string usageline = "usage: vorlant [-els] [-c{copies}] [-w{width}] [-h{height}] [file]";

// 100 x 50, black and white squares.
const std::vector<std::uint8_t> pixels = check::checkers(100, 50);

bytes sample()
{
    return gif(check::bw, {imageblock({.width = 100, .height = 50, .pixels = pixels})});
}

std::string document(doc::settings s)
{
    return doc::document(s, 100, 50, pixels, doc::graysof(check::bw));
}

} // namespace

// One run per case: the options, then the file. A case either converts
// with the settings it names (box in points) or fails with its one line and
// writes nothing to standard output.
struct optcase {
    const char *name;
    std::vector<std::string> args;
    doc::settings s;
    std::string message; // the line on standard error; empty: success
};

void PrintTo(const optcase &c, std::ostream *os)
{
    *os << c.name;
}

class Options : public ::testing::TestWithParam<optcase> {};

TEST_P(Options, Run)
{
    const optcase &c = GetParam();
    result r = convert(sample(), c.args);
    if (c.message.empty())
        check::succeeded(r, document(c.s));
    else
        check::failed(r, c.message, "");
}

const std::string copies = "vorlant: #copies must be > 0";
const std::string width = "vorlant: negative image width";
const std::string height = "vorlant: negative image height";

INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    ::testing::Values(
        // Flags.
        optcase{"defaults", {}, {}},
        optcase{"epsf", {"-e"}, {.epsf = true}},
        optcase{"landscape", {"-l"}, {.landscape = true}},
        optcase{"screen", {"-s"}, {.screen = true}},
        optcase{"flagsapart", {"-e", "-l", "-s"}, {.epsf = true, .landscape = true, .screen = true}},
        optcase{"elsIsEpsfAlone", {"-els"}, {.epsf = true}},
        optcase{"gif89", {"-a"}, {}},
        optcase{"aeIsGif89Alone", {"-ae"}, {}},
        optcase{"bareCAfterAe", {"-ae", "-c"}, {}, copies},
        // -c: read like atol, cut to 16 bits, must be above 0.
        optcase{"c3", {"-c3"}, {.copies = 3}},
        optcase{"c3abc", {"-c3abc"}, {.copies = 3}},
        optcase{"cletters", {"-cabc"}, {}, copies},
        optcase{"c0", {"-c0"}, {}, copies},
        optcase{"cminus1", {"-c-1"}, {}, copies},
        optcase{"cplus7", {"-c+7"}, {.copies = 7}},
        optcase{"cblanks", {"-c \t\n\v\f\r9"}, {.copies = 9}},
        optcase{"c32767", {"-c32767"}, {.copies = 32767}},
        optcase{"c32768", {"-c32768"}, {}, copies},
        optcase{"c40000", {"-c40000"}, {}, copies},
        optcase{"c65536", {"-c65536"}, {}, copies},
        optcase{"c65537", {"-c65537"}, {.copies = 1}},
        optcase{"cminus65535", {"-c-65535"}, {.copies = 1}},
        optcase{"cbeyond32bits", {"-c4295163909"}, {.copies = 5}},
        optcase{"cbeyond64bits", {"-c18446744073709551619"}, {.copies = 3}},
        optcase{"cbeyond64bitsmore", {"-c1000000000000000000003"}, {.copies = 3}},
        optcase{"cminusbeyond32bits", {"-c-4294967295"}, {.copies = 1}},
        optcase{"chuge", {"-c99999999999999999999999999"}, {}, copies},
        optcase{"clongtext", {"-c0000000000000000000042xyz"}, {.copies = 42}},
        optcase{"clater", {"-c5", "-c2"}, {.copies = 2}},
        // -w and -h: "%lf", times 72, must be a positive finite number.
        optcase{"w2", {"-w2"}, {.boxwidth = 144}},
        optcase{"w2point5", {"-w2.5"}, {.boxwidth = 180}},
        optcase{"wexponent", {"-w0.5e1"}, {.boxwidth = 360}},
        optcase{"wblank", {"-w 2"}, {.boxwidth = 144}},
        optcase{"wlongtext", {"-w000000000000000002.5"}, {.boxwidth = 180}},
        optcase{"w0", {"-w0"}, {}, width},
        optcase{"wminus1", {"-w-1"}, {}, width},
        optcase{"wnan", {"-wnan"}, {}, width},
        optcase{"winf", {"-winf"}, {}, width},
        optcase{"wminusinf", {"-w-inf"}, {}, width},
        optcase{"w1e400", {"-w1e400"}, {}, width},
        optcase{"wproductoverflows", {"-w1e307"}, {}, width},
        optcase{"wnonumber", {"-wabc"}, {.boxwidth = 540.0 * 72}},
        optcase{"wnonumberafterw2", {"-w2", "-wabc"}, {.boxwidth = 144.0 * 72}},
        optcase{"wnonumbertwice", {"-wx", "-wy"}, {.boxwidth = 540.0 * 72 * 72}},
        optcase{"h2point5", {"-h2.5"}, {.boxheight = 180}},
        optcase{"wandh", {"-w4", "-h2.5"}, {.boxwidth = 288, .boxheight = 180}},
        optcase{"h0", {"-h0"}, {}, height},
        optcase{"hminus1", {"-h-1"}, {}, height},
        optcase{"hnan", {"-hnan"}, {}, height},
        optcase{"h1e400", {"-h1e400"}, {}, height},
        optcase{"hnonumber", {"-h?"}, {.boxheight = 648.0 * 72}},
        // A bare valued option converts the latest longer option's text.
        optcase{"bareCAfterW2", {"-w2", "-c"}, {.copies = 2, .boxwidth = 144}},
        optcase{"bareWAfterC3", {"-c3", "-w"}, {.copies = 3, .boxwidth = 216}},
        optcase{"bareHAfterW3", {"-w3", "-h"}, {.boxwidth = 216, .boxheight = 216}},
        optcase{"bareWAfterW2", {"-w2", "-w"}, {.boxwidth = 144}},
        optcase{"bareCAfterEls", {"-els", "-c"}, {}, copies},
        optcase{"bareCAfterFlags", {"-c7", "-e", "-l", "-c"}, {.epsf = true, .landscape = true, .copies = 7}},
        optcase{"bareCAfterFlagText", {"-s2", "-c"}, {.screen = true, .copies = 2}},
        optcase{"bareWAfterFlagText", {"-l3", "-w"}, {.landscape = true, .boxwidth = 216}},
        optcase{"bareCFirst", {"-c"}, {}, copies},
        optcase{"bareWFirst", {"-w"}, {.boxwidth = 540.0 * 72}},
        optcase{"bareHFirst", {"-h"}, {.boxheight = 648.0 * 72}},
        // Letters outside the table.
        optcase{"lonehyphen", {"-"}, {}, usageline},
        optcase{"twohyphens", {"--"}, {}, usageline},
        optcase{"uppercase", {"-E"}, {}, usageline},
        optcase{"uppercasevalued", {"-C3"}, {}, usageline},
        optcase{"unknown", {"-x"}, {}, usageline},
        optcase{"twohyphenslong", {"--usage"}, {}, usageline},
        // The first failing option decides.
        optcase{"c0ThenUnknown", {"-c0", "-x"}, {}, copies},
        optcase{"unknownThenC0", {"-x", "-c0"}, {}, usageline},
        optcase{"w0ThenH0", {"-w0", "-h0"}, {}, width},
        optcase{"goodThenH0", {"-e", "-c2", "-h0", "-w0"}, {}, height}),
    [](const auto &info) { return std::string(info.param.name); });

// Arguments after the file operand are options as those before it.
TEST(Operand, LaterArgumentsAreRead)
{
    std::string file = tempfile(sample());
    // Every argument is read before the file: an unknown option or a bad
    // value after it fails with nothing written.
    check::failed(run({"-e", file, "-x", "-c0", "-l"}), usageline, "");
    check::failed(run({"-e", file, "-c0", "-l"}), "vorlant: #copies must be > 0", "");
    check::failed(run({file, "-x", "/nonexistent/none.gif"}), usageline, "");
    // There is no "--" and "-" is no file, before or after the file, as
    // the program was first made: the usage line, nothing written.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {file, "--"}, {file, "-"}, {"--", file}, {"-e", file, "-"}, {file, "--", file}})
        check::failed(run(args), usageline, "");
    // Options after the file count as those before it.
    check::succeeded(run({"-e", file, "-l"}), document({.epsf = true, .landscape = true}));
    check::succeeded(run({file, "-c3", "-s"}), document({.screen = true, .copies = 3}));
    check::succeeded(run({file, "-w4", "-h2"}),
                     document({.boxwidth = 4 * 72.0, .boxheight = 2 * 72.0}));
}

// The options are read before the file is opened.
TEST(Operand, OptionFailsBeforeOpen)
{
    check::failed(run({"-c0", "/nonexistent/none.gif"}), "vorlant: #copies must be > 0", "");
    check::failed(run({"-q", "/nonexistent/none.gif"}), usageline, "");
}

// A file that cannot be opened: the reason, in perror's form, and nothing
// on standard output.
TEST(Operand, OpenFails)
{
    check::failed(run({"/nonexistent/none.gif"}), "vorlant: No such file or directory", "");
    check::failed(run({"-e", "-l", "/nonexistent/none.gif"}), "vorlant: No such file or directory", "");
}

// A long file name is opened as given.
TEST(Operand, LongName)
{
    std::string name(150, 'n');
    name += ".gif";
    check::succeeded(run({tempfile(sample(), name)}), document({}));
}

// Without a file operand the GIF comes from standard input.
TEST(Operand, StandardInput)
{
    std::string file = tempfile(sample());
    check::succeeded(run({}, file), document({}));
    check::succeeded(run({"-l", "-c2"}, file), document({.landscape = true, .copies = 2}));
    check::failed(run({}), "vorlant: file is not a GIF file", ""); // /dev/null
}

// Standard input that is a terminal is not read: the usage line.
TEST(Operand, TerminalInput)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    std::string out = tempfile({}, "tty-out"), err = tempfile({}, "tty-err");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int in = open(slave.c_str(), O_RDWR | O_NOCTTY);
        int o = open(out.c_str(), O_WRONLY | O_TRUNC);
        int e = open(err.c_str(), O_WRONLY | O_TRUNC);
        if (in < 0 || o < 0 || e < 0)
            _exit(127);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        alarm(20); // a converter that waits for the terminal is killed
        execl(program(), program(), "-e", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    auto slurp = [](const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    };
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(slurp(err), usageline + "\n");
    EXPECT_EQ(slurp(out), "");
}
