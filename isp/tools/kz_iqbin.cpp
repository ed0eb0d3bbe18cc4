// kz_iqbin make OUT ID=RECORDFILE ...   writes an IQ bin file, one module per
//                                       argument (ID a number or a name)
// kz_iqbin list FILE                    prints the header and every block;
//                                       exit status 1 when the reader would
//                                       refuse the file
// kz_iqbin standard OUT [PART] [--ae-setpoint N] [--size WxH]
//                                       writes the standard file of a sensor
//                                       part (its library's default records
//                                       and the camera road's records), or
//                                       of no part (those records alone);
//                                       N (1 to 255) tunes the part's AE
//                                       setpoint; WxH is the size of the
//                                       frames the camera's pipe takes (a
//                                       crop of the sensor's), which its
//                                       NPU models are made for
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kz_iqbin_writer.h"

static int usage()
{
    fprintf(stderr, "usage: kz_iqbin make OUT ID=RECORDFILE ...\n       kz_iqbin list FILE\n"
                    "       kz_iqbin standard OUT [PART] [--ae-setpoint N] [--size WxH]\n");
    return 2;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string cmd = argv[1];
    if (cmd == "make") {
        std::vector<kziqbin::Module> mods;
        for (int i = 3; i < argc; ++i) {
            const char *eq = strchr(argv[i], '=');
            if (!eq) {
                fprintf(stderr, "kz_iqbin: %s: expected ID=RECORDFILE\n", argv[i]);
                return 2;
            }
            kziqbin::Module m;
            m.id = kziqbin::moduleId(std::string(argv[i], static_cast<size_t>(eq - argv[i])));
            if (m.id == 0) {
                fprintf(stderr, "kz_iqbin: %s: unknown module\n", argv[i]);
                return 2;
            }
            if (!kziqbin::readFile(eq + 1, &m.payload)) {
                fprintf(stderr, "kz_iqbin: %s: cannot read\n", eq + 1);
                return 1;
            }
            mods.push_back(std::move(m));
        }
        if (mods.size() > kziqbin::kMaxModules) {
            fprintf(stderr, "kz_iqbin: at most %u modules\n", kziqbin::kMaxModules);
            return 2;
        }
        if (!kziqbin::writeFile(argv[2], kziqbin::build(mods))) {
            fprintf(stderr, "kz_iqbin: %s: cannot write\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (cmd == "standard" && argc >= 3 && argc <= 8) {
        kziqbin::StandardOptions opts;
        const char *part = nullptr;
        for (int i = 3; i < argc; ++i) {
            if (strcmp(argv[i], "--ae-setpoint") == 0 && i + 1 < argc) {
                char *end = nullptr;
                const long v = strtol(argv[++i], &end, 10);
                if (!end || *end || v < 1 || v > 255) {
                    fprintf(stderr, "kz_iqbin: %s: the setpoint is 1 to 255\n", argv[i]);
                    return 2;
                }
                opts.aeSetpoint = static_cast<float>(v);
            } else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
                char x = 0;
                if (sscanf(argv[++i], "%u%c%u", &opts.width, &x, &opts.height) != 3 || x != 'x' || !opts.width ||
                    !opts.height) {
                    fprintf(stderr, "kz_iqbin: %s: the size is WxH\n", argv[i]);
                    return 2;
                }
            } else if (!part && argv[i][0] != '-') {
                part = argv[i];
            } else {
                return usage();
            }
        }
        return kz_iqbin_write_standard(argv[2], part, &opts) == 0 ? 0 : 1;
    }
    if (cmd == "list" && argc == 3) {
        std::vector<uint8_t> b;
        if (!kziqbin::readFile(argv[2], &b)) {
            fprintf(stderr, "kz_iqbin: %s: cannot read\n", argv[2]);
            return 1;
        }
        const kziqbin::Listing l = kziqbin::list(b);
        printf("file %s: %zu bytes, header %u, modules %u\n", argv[2], b.size(), l.headerSize, l.count);
        for (size_t i = 0; i < l.entries.size(); ++i) {
            const kziqbin::Entry &e = l.entries[i];
            if (e.sync != kziqbin::kSync)
                printf("%2zu: offset %u: bad sync 0x%08x\n", i, e.offset, e.sync);
            else
                printf("%2zu: id 0x%04x %-16s size %u offset %u\n", i, e.id, kziqbin::moduleName(e.id), e.size,
                       e.offset);
        }
        if (l.code != 0) {
            printf("refused: %d %s\n", l.code, l.error.c_str());
            return 1;
        }
        return 0;
    }
    return usage();
}
