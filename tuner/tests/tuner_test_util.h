// Small helpers of the tuning server's configuration tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace tunertest {

inline void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string fixture(const std::string &name)
{
    std::ifstream in(std::string(KZ_SOURCE_DIR) + "/tuner/tests/data/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

inline std::string trimmed(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The text without the line of `key` in `section`, or, with key "", without
// the whole section.
inline std::string drop(const std::string &text, const std::string &section, const std::string &key = "")
{
    std::istringstream in(text);
    std::string line, out, current;
    while (std::getline(in, line)) {
        std::string t = trimmed(line);
        if (!t.empty() && t[0] == '[')
            current = t.substr(1, t.find(']') - 1);
        bool inSection = current == section;
        if (inSection && key.empty())
            continue;
        if (inSection && trimmed(t.substr(0, t.find('='))) == key && t.find('=') != std::string::npos)
            continue;
        out += line + "\n";
    }
    return out;
}

// The text with `key` in `section` set to `value` (the line added at the
// section's top when the key is not there).
inline std::string with(const std::string &text, const std::string &section, const std::string &key,
                        const std::string &value)
{
    std::string rest = drop(text, section, key);
    std::string header = "[" + section + "]\n";
    size_t at = rest.find(header);
    if (at == std::string::npos)
        return rest + header + key + " = " + value + "\n";
    return rest.insert(at + header.size(), key + " = " + value + "\n");
}

} // namespace tunertest
