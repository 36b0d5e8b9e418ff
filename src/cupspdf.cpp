// A PDF queue's job (IPP Everywhere, AirPrint, any PPD whose filters take
// application/vnd.cups-pdf): the converter writes one PDF into a temporary
// file (pdftopdf reads a PDF from its end, so it would copy a pipe into one
// itself), a page for every image, each page the sheet with the image
// placed on it as the plan says; then cups-filters' pdftopdf makes the
// printer's PDF of it on standard output, with the job's page management.
// A converter that fails has written a whole PDF of the images before the
// one that failed, or nothing: those pages are printed and the job fails;
// with no page nothing is printed. A converter ended by a signal may have
// left half a file: nothing of it is printed.
#include "cupsframe.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

void writepdf(const printjob &job)
{
    const jobplan &p = job.plan;
    sheet.set = true;
    sheet.width = job.printer.width;
    sheet.length = job.printer.length;
    sheet.turn = p.turn;
    sheet.dx = p.dx;
    sheet.dy = p.dy;
    sheet.clip = p.clip;
    sheet.x0 = p.x0;
    sheet.y0 = p.y0;
    sheet.x1 = p.x1;
    sheet.y1 = p.y1;
    std::vector<std::string> args = job.args;
    convert(args);
}

int topdf(const printjob &job)
{
    int fd = temporary(ownfile);
    int err;
    pid_t pid = converterchild(err);
    if (pid < 0)
        return 1;
    if (pid == 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
        writepdf(job);
    }
    std::string message;
    int status = converterend(pid, err, message);
    bool whole = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    struct stat st {};
    bool pages = WIFEXITED(status) && fstat(fd, &st) == 0 && st.st_size > 0;
    close(fd);

    int finished = 0;
    if (pages) {
        std::string path = cupsfilter("pdftopdf");
        pid = child();
        if (pid < 0) {
            removefiles();
            return 1;
        }
        char **argv = job.argv;
        if (pid == 0) {
            execl(path.c_str(), argv[0], argv[1], argv[2], argv[3], job.many.c_str(), job.forpages.c_str(), ownfile,
                  static_cast<char *>(nullptr));
            std::fprintf(stderr, "ERROR: vorlant: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
            _exit(1);
        }
        pagefilter = pid;
        finished = waitfor(pid);
        pagefilter = 0;
    }
    removefiles();

    if (!whole) {
        failed(status, message);
        return 1;
    }
    if (!pages) {
        std::fputs("ERROR: vorlant: the file holds no image\n", stderr);
        return 1;
    }
    if (!WIFEXITED(finished) || WEXITSTATUS(finished) != 0) {
        std::fputs("ERROR: vorlant: pdftopdf failed\n", stderr);
        return 1;
    }
    return 0;
}
