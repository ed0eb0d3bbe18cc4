// Writing and listing IQ bin files: a 768-byte header (size word 768 at
// 128, the module count at 132, the table of block offsets from 144, eight
// bytes an entry, at most 78), then one 32-byte block header (sync word
// 0xA5A5A5A5, module id, payload size, five unused words) and its payload
// per module, little-endian.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kziqbin {

constexpr uint32_t kHeaderSize = 768, kMaxModules = 78, kBlockSize = 32, kSync = 0xA5A5A5A5u;

struct Module {
    uint32_t id = 0;
    std::vector<uint8_t> payload;
};

// The file: the header, then the blocks in the given order.
std::vector<uint8_t> build(const std::vector<Module> &modules);
bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
bool readFile(const std::string &path, std::vector<uint8_t> *bytes);

// The module name of an id ("INVALID" for others) and the id of a name or
// a number (decimal or 0x hex); 0 when neither.
const char *moduleName(uint32_t id);
uint32_t moduleId(const std::string &text);

struct Entry {
    uint32_t offset = 0, sync = 0, id = 0, size = 0;
};
struct Listing {
    uint32_t headerSize = 0, count = 0;
    std::vector<Entry> entries;
    int code = 0; // 0, or the reader's code for what it refuses
    std::string error;
};
// Reads a file's header and blocks as the reader does; a refusal stops the
// walk with its code (247 empty, 252 header, 249 a block beyond the end).
Listing list(const std::vector<uint8_t> &bytes);

// 32-bit little-endian words in a byte buffer.
uint32_t getWord(const std::vector<uint8_t> &b, size_t at);
void putWord(std::vector<uint8_t> &b, size_t at, uint32_t v);

// The standard file of a sensor part: the sensor library's default records
// ("libsns_<part>.so", its default-parameter table, in the order the ISP
// open hands them to their validators, then its AE and AWB records for the
// 3A library's load), then records the validators accept
// for colour correction (enabled), purple-fringe removal (the options'
// enable and model names), local tone mapping (the options' enable, auto
// mode and algorithm mode, a window valid for the part's sensor size) and
// lens shading (enabled, unity meshes), colour correction ahead of
// purple-fringe removal. A part of null or "" gives those four records
// alone, their window valid for every sensor of the catalogue.
struct StandardOptions {
    uint8_t pfrEnable = 0;
    // The PFR model file the record names; "": the board's PFR model file of
    // the sensor size (standardPfrModelPath), "pfr_wbt_default" without one.
    std::string wbtModel;
    std::string pfrModel = "pfr_model_default";
    uint8_t rltmEnable = 1, rltmAutoMode = 1, rltmAlgMode = 0;
    // The sensor size of the file (the mode the part's library gives its
    // defaults for, its noise-reduction model's size among them, and the
    // size the tone-mapping window must suit); 0: the part's.
    uint32_t width = 0, height = 0;
    // A tuned AE setpoint (target luma, 0 to 255) in place of the part's
    // default; 0: the default.
    float aeSetpoint = 0;
};
// The modules of the standard file; false (and *error) for a part that is
// not in the catalogue or whose library or object cannot be loaded.
bool standardModules(const char *part, const StandardOptions &opts, std::vector<Module> *out,
                     std::string *error = nullptr);
// The window the standard tone-mapping record takes for a sensor size (0 x 0:
// one that suits every part of the catalogue); 0 when no window suits it.
uint16_t rltmWindowFor(uint32_t width, uint32_t height);
// The sensor size of a part of the catalogue; false for another name.
bool partSize(const std::string &part, uint32_t *width, uint32_t *height);
// The board's PFR model file that the standard file of `part` with `opts`
// names (the device path of the model of the sensor size, the size of the
// frames video input hands the PFR stage, which goes into *width and
// *height); "" when the options name another file or there is no size.
std::string standardPfrModelPath(const char *part, const StandardOptions &opts, uint32_t *width, uint32_t *height);

} // namespace kziqbin

// Writes the standard file of `part` (null or "": none) with `opts` (null:
// the defaults) to `file`, and under a root prefix (KZ_ROOT) the board's
// PFR model file the file names into that root (standardPfrModelPath; left
// alone when it holds the model already): 0, or -1 with the reason on
// standard error.
int kz_iqbin_write_standard(const char *file, const char *part, const kziqbin::StandardOptions *opts);
