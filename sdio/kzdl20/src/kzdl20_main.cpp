// kzdl20: the downloader's command line. Prints its version, reads its
// options, opens "kzdl20.log" in the current directory at the chosen level
// (0: no file, nothing logged) and ends with the download's result.
#include "kz_link_log.h"
#include "kzdl20.h"

#include <cmdline.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    printf("ZIDIDAD_O0.21.0_20230425192440 (" __DATE__ " " __TIME__ ")\n");
    fflush(stdout);

    cmdline::parser args;
    args.set_program_name("kzdl20");
    args.add<std::string>("pac", 'p', "firmware pac file path", true);
    args.add<std::string>("dev", 'd', "device name", false, "/dev/sdio_host");
    args.add<int>("lpw", 0, "enter lower power after download", false, 1, cmdline::oneof<int>({0, 1}));
    args.add<int>("dmp", 0, "dump", false, 0, cmdline::oneof<int>({0, 1}));
    args.add<int>("log", 'v', "log level", false, 3, cmdline::range(0, 6));
    if (!args.parse(argc, argv)) {
        fprintf(stderr, "%s\n%s", args.error().c_str(), args.usage().c_str());
        return 1;
    }
    if (args.exist("help")) {
        fprintf(stderr, "%s", args.usage().c_str());
        return 0;
    }

    CKzLog *log = KZ_LOG();
    log->Open("kzdl20.log", "w", unsigned(args.get<int>("log")));
    int rc = Download(args.get<std::string>("pac"), args.get<std::string>("dev"), args.get<int>("dmp") ? KZ_TRUE : KZ_FALSE,
                      "./", KZ_FALSE, args.get<int>("lpw") ? KZ_TRUE : KZ_FALSE);
    log->Close();
    return rc;
}
