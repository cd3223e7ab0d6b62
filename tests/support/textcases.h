// The table of text files users have (textcases.txt beside this header),
// read for the library's, the tool's and Python's tests of the text column
// reader. See the table's head for its layout.
#pragma once

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace textcases {

struct Point {
    std::string position;  // as written in the table (shortest text)
    std::string value;
};

struct Case {
    std::string name;
    std::string text;               // the file's bytes
    std::vector<std::string> args;  // the options in dstool's words
    bool ok = false;
    std::vector<Point> points;  // ok: what is read
    std::string message;        // not ok: the start of the refusal
};

inline std::string Unescape(std::string const& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char const c = s[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == '\\') out += '\\';
        else if (c == 'x' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            throw std::runtime_error("textcases: unknown escape in " + s);
        }
    }
    return out;
}

inline std::vector<std::string> Words(std::string const& s) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t const start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

inline std::vector<Case> Load(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("textcases: cannot open " + path);
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t at; (at = line.find(" | ", start)) != std::string::npos; start = at + 3) {
            parts.push_back(line.substr(start, at - start));
        }
        parts.push_back(line.substr(start));
        if (parts.size() != 4) throw std::runtime_error("textcases: not four fields: " + line);
        Case c;
        c.name = parts[0];
        c.text = Unescape(parts[1] == " " ? "" : parts[1]);
        if (parts[2] != "-") c.args = Words(parts[2]);
        std::string const& result = parts[3];
        c.ok = result.rfind("= ", 0) == 0;
        if (c.ok) {
            for (std::string const& w : Words(result.substr(2))) {
                std::size_t const colon = w.find(':');
                c.points.push_back({w.substr(0, colon), w.substr(colon + 1)});
            }
        } else if (result.rfind("! ", 0) == 0) {
            c.message = result.substr(2);
        } else {
            throw std::runtime_error("textcases: no result: " + line);
        }
        cases.push_back(c);
    }
    return cases;
}

}  // namespace textcases
