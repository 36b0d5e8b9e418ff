// vorlant -d DEST: the job sent straight to a printer, with no scheduler
// in between. DEST is an ipp:// or ipps:// URI, or a name libcups knows
// (a CUPS queue, or a printer it finds by DNS-SD), whose device libcups
// connects to (cupsConnectDest with CUPS_DEST_FLAGS_DEVICE).
//
// The run asks the printer for its attributes (Get-Printer-Attributes),
// which ippfacts (cupsjob.cpp) makes into the printer's facts, the format
// of the document (PDF, else PWG raster, else Apple raster, else
// PostScript) and the job's attributes; `plan` lays the job out as it does
// for the CUPS filters. Then the job is created (cupsCreateDestJob) and its
// one document written by the filters' own writers, in a child, through a
// pipe into the request (cupsStartDestDocument, cupsWriteRequestData,
// cupsFinishDestDocument): no temporary file, and no more memory than the
// filters take. The PostScript passes through placepages in this process,
// as it passes on its way to pstops in the filter.
//
// Messages: one line on standard error, "vorlant: DEST: ...", for the job
// sent (its id on the printer) and for every failure, which ends the run
// with status 255; a file the converter refuses gives the converter's own
// message, and its job is canceled. SIGINT and SIGTERM, once the job
// exists, cancel it on the printer (Cancel-Job) over a connection of their
// own, whatever the sending is waiting for, and end the run.

// In this program the converter's main is called vorlantmain (the build
// renames it for every unit); the program's own main is this one.
#undef main

#include "cupssheet.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

int vorlantmain(int argc, char **argv);

int main(int argc, char **argv)
{
    return vorlantmain(argc, argv);
}

namespace {

const char *destname;         // DEST as the command line gives it
cups_dest_t *dest = nullptr;  // the printer
std::atomic<int> jobid{0};    // the job on the printer, once created
std::atomic<pid_t> writer{0}; // the child writing the document
sigset_t stopping;            // SIGINT and SIGTERM

std::atomic<bool> interrupted{false}; // a signal is ending the run

// Where the sending's own thread would end the run while a signal is
// ending it (the writer, killed, makes the document end too): it waits,
// and the signal's thread cancels the job and says so.
void yieldtosignal()
{
    if (interrupted.load())
        for (;;)
            pause();
}

// The end of a run: one line naming the printer. What the printer says
// (its status message) is untrusted: a control character in it, a line
// end or a terminal's escape, is shown as "?", so that the message stays
// one line and cannot drive the terminal.
[[noreturn]] void end(const std::string &what)
{
    std::string shown = what;
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    std::fprintf(stderr, "vorlant: %s: %s\n", destname, shown.c_str());
    std::fflush(stderr);
    std::_Exit(255);
}

// The end of a failed run, but for one a signal is ending.
[[noreturn]] void fail(const std::string &what)
{
    yieldtosignal();
    end(what);
}

// The printer's job canceled, over a connection of its own (the one the
// document goes through may be in the middle of a request); whether it
// was.
bool cancel()
{
    const int id = jobid.load();
    if (id <= 0)
        return false;
    char resource[1024];
    http_t *http = cupsConnectDest(dest, CUPS_DEST_FLAGS_DEVICE, 10000, nullptr, resource, sizeof resource,
                                   nullptr, nullptr);
    if (http == nullptr)
        return false;
    const bool done = cupsCancelDestJob(http, dest, id) <= IPP_STATUS_OK_CONFLICTING;
    httpClose(http);
    return done;
}

// The writer ended, its job canceled, and the run ended with `what`.
[[noreturn]] void failjob(const std::string &what)
{
    yieldtosignal();
    if (pid_t pid = writer.load(); pid > 0)
        kill(pid, SIGKILL);
    cancel();
    fail(what);
}

// SIGINT and SIGTERM, blocked in every other thread, wait here.
void watch()
{
    int signal = 0;
    sigwait(&stopping, &signal);
    interrupted = true;
    if (pid_t pid = writer.load(); pid > 0)
        kill(pid, SIGKILL);
    const int id = jobid.load();
    if (id <= 0)
        end("interrupted");
    end(cancel() ? "job " + std::to_string(id) + " canceled" : "job " + std::to_string(id) + " not canceled: " +
                                                                   cupsLastErrorString());
}

// The converter's settings as a run without options leaves them, but
// those the job keeps: -a, -k and -s.
void fresh()
{
    EPSF = 0;
    landscape = 0;
    level = 1;
    color = 0;
    multipage = 0;
    pdf = 0;
    chosenpaper = nullptr;
    copies = 1;
}

// The child that writes the document into `out`: the converter's own
// message, on standard error, for a file it refuses.
pid_t writerchild(int out, const sigset_t &old)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        failjob(std::string("cannot start a process: ") + std::strerror(errno));
    if (pid == 0) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
        dup2(out, STDOUT_FILENO);
        close(out);
        fresh();
    }
    return pid;
}

// What goes into the request: written through a FILE, for placepages.
ssize_t torequest(void *http, const char *data, std::size_t size)
{
    if (cupsWriteRequestData(static_cast<http_t *>(http), data, size) != HTTP_STATUS_CONTINUE)
        return -1;
    return static_cast<ssize_t>(size);
}

} // namespace

void senddest(const char *name, const char *file, const senddetails &details)
{
    destname = name;
    std::signal(SIGPIPE, SIG_IGN);
    // The file first: a file that cannot be opened is reported as any run
    // reports it.
    if (std::FILE *f = std::fopen(file, "rb"))
        std::fclose(f);
    else {
        std::perror("vorlant");
        std::exit(255);
    }

    if (std::strncmp(name, "ipp://", 6) == 0 || std::strncmp(name, "ipps://", 7) == 0)
        dest = cupsGetDestWithURI(nullptr, name);
    else
        dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name, nullptr);
    if (dest == nullptr)
        fail(std::strncmp(name, "ipp", 3) == 0 && std::strstr(name, "://") != nullptr ? "not a printer's URI"
                                                                                        : "no such printer");
    char resource[1024];
    http_t *http = cupsConnectDest(dest, CUPS_DEST_FLAGS_DEVICE, 30000, nullptr, resource, sizeof resource, nullptr,
                                   nullptr);
    if (http == nullptr)
        fail(std::string("cannot reach the printer: ") + cupsLastErrorString());
    const char *uri = cupsGetOption("device-uri", dest->num_options, dest->options);
    if (uri == nullptr)
        uri = cupsGetOption("printer-uri-supported", dest->num_options, dest->options);
    if (uri == nullptr)
        fail("no URI for the printer");

    // The printer's attributes, asked for by name.
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", ippattributecount, nullptr,
                  ippattributes);
    ipp_t *attributes = cupsDoRequest(http, request, resource);
    if (attributes == nullptr && httpError(http) != 0)
        fail(std::string("cannot reach the printer: ") + std::strerror(httpError(http)));
    if (attributes == nullptr || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
        fail(std::string("the printer gives no attributes: ") + cupsLastErrorString());
    cups_dinfo_t *info = cupsCopyDestInfo(http, dest);
    if (info == nullptr)
        fail(std::string("the printer gives no attributes: ") + cupsLastErrorString());

    ippask ask;
    ask.paper = chosenpaper;
    ask.color = color != 0;
    ask.quality = details.quality;
    ask.sides = details.sides;
    ask.copies = copies;
    ippanswer answer = ippfacts(attributes, ask);
    ippDelete(attributes);
    if (!answer.problem.empty())
        fail(answer.problem);

    // The job laid out as the filters lay it out for the same printer.
    unsigned width, height;
    firstimage(file, width, height);
    cups_option_t *options = nullptr;
    int count = 0;
    if (answer.colormode != "color")
        count = cupsAddOption("print-color-mode", "monochrome", count, &options);
    if (landscape)
        count = cupsAddOption("landscape", "true", count, &options);
    count = cupsAddOption("sides", answer.printer.duplex ? (answer.printer.tumble ? "two-sided-short-edge"
                                                                                  : "two-sided-long-edge")
                                                         : "one-sided",
                          count, &options);
    printjob job;
    job.printer = answer.printer;
    job.file = file;
    const int inside = answer.copies ? 1 : copies;
    job.plan = plan(job.printer, inside, count, options, width, height);
    cupsFreeOptions(count, options);
    job.args = job.plan.args;
    if (!job.printer.pdf && !job.printer.raster && inside > 1)
        std::replace(job.args.begin(), job.args.end(), std::string("-c1"), "-c" + std::to_string(inside));
    job.args.insert(job.args.begin(), "vorlant");
    job.args.push_back(job.file);
    rasterjob r;
    if (job.printer.raster) {
        std::string problem = rasterheaders(r, job, answer.format == "image/urf");
        if (!problem.empty())
            fail(problem);
    }

    // The job's attributes, those the printer has.
    options = nullptr;
    count = 0;
    if (answer.copies)
        count = cupsAddOption("copies", std::to_string(copies).c_str(), count, &options);
    if (!answer.sides.empty())
        count = cupsAddOption("sides", answer.sides.c_str(), count, &options);
    if (chosenpaper != nullptr && !answer.media.empty())
        count = cupsAddOption("media", answer.media.c_str(), count, &options);
    if (!answer.colormode.empty())
        count = cupsAddOption("print-color-mode", answer.colormode.c_str(), count, &options);
    if (!answer.quality.empty())
        count = cupsAddOption("print-quality", answer.quality.c_str(), count, &options);

    // From here on SIGINT and SIGTERM cancel the job.
    sigset_t old;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, &old);
    // Without the thread the signals stay blocked: the run ends before the
    // job exists.
    try {
        std::thread(watch).detach();
    } catch (const std::system_error &e) {
        fail(std::string("cannot start a thread: ") + e.what());
    }

    const char *title = std::strrchr(file, '/') != nullptr ? std::strrchr(file, '/') + 1 : file;
    int id = 0;
    if (cupsCreateDestJob(http, dest, info, &id, title, count, options) > IPP_STATUS_OK_CONFLICTING || id <= 0)
        fail(std::string("the printer refused the job: ") + cupsLastErrorString());
    jobid = id;
    if (cupsStartDestDocument(http, dest, info, id, title, answer.format.c_str(), 0, nullptr, 1) !=
        HTTP_STATUS_CONTINUE)
        failjob(std::string("the printer refused the document: ") + cupsLastErrorString());
    cupsFreeOptions(count, options);

    int ends[2];
    if (pipe(ends) != 0)
        failjob(std::string("cannot make a pipe: ") + std::strerror(errno));
    fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
    pid_t pid = writerchild(ends[1], old);
    if (pid == 0) {
        close(ends[0]);
        if (job.printer.pdf)
            writepdf(job);
        if (job.printer.raster) {
            int null = open("/dev/null", O_WRONLY);
            writeraster(r, null);
        }
        std::vector<std::string> args = job.args;
        convert(args);
    }
    writer = pid;
    close(ends[1]);

    // The document into the request, as the writer makes it.
    bool sent = true;
    if (!job.printer.pdf && !job.printer.raster) {
        cookie_io_functions_t io{};
        io.write = torequest;
        std::FILE *document = fdopen(ends[0], "r");
        std::FILE *to = fopencookie(http, "w", io);
        std::setvbuf(document, nullptr, _IOFBF, 1 << 16);
        std::setvbuf(to, nullptr, _IOFBF, 1 << 16);
        bool any;
        sent = placepages(job.plan, document, to, any);
        std::fclose(to);
        std::fclose(document);
    } else {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            ssize_t n = read(ends[0], buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (cupsWriteRequestData(http, buffer.data(), static_cast<std::size_t>(n)) != HTTP_STATUS_CONTINUE) {
                sent = false;
                break;
            }
        }
        close(ends[0]);
    }
    if (!sent) {
        cupsFinishDestDocument(http, dest, info);
        failjob(std::string("the printer stopped taking the document: ") + cupsLastErrorString());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    writer = 0;
    // A file the converter refuses (its message is out): nothing of the
    // document is printed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        yieldtosignal();
        cancel();
        httpClose(http);
        std::_Exit(255);
    }
    if (cupsFinishDestDocument(http, dest, info) > IPP_STATUS_OK_CONFLICTING)
        failjob(std::string("the printer refused the document: ") + cupsLastErrorString());
    yieldtosignal();
    std::fprintf(stderr, "vorlant: %s: job %d\n", destname, id);
    std::fflush(stderr);
    std::_Exit(0);
}
