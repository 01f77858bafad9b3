#include "scene_load.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/module_error.h"
#include "core/mstream.h"
#include "core/tokenizer.h"
#include "scene/ksn_parse.h"

namespace {

struct Token {
    size_t start, end;  // in the text
    std::string word;
};

// The text's tokens as the parser meets them, with their places.
std::vector<Token> tokens_of(const char *text) {
    std::vector<Token> tokens;
    Tokenizer tok{text};
    char buffer[TOKEN_BUFFER_SIZE];
    for (;;) {
        const char *before = tok.cursor;
        while (*before == ' ' || (*before >= 9 && *before <= 13)) ++before;
        if (tok_next(&tok, buffer) == nullptr) break;
        tokens.push_back({static_cast<size_t>(before - text), static_cast<size_t>(tok.cursor - text), buffer});
    }
    return tokens;
}

bool is(const Token &t, const char *word) { return strcasecmp(t.word.c_str(), word) == 0; }

bool file_opens(const std::string &folder, const std::string &name) {
    const std::string path = folder.empty() ? name : folder + "/" + name;
    char archive[256], entry[256];
    return path.size() < 256 && path_resolve(archive, entry, path.c_str()) != 0;
}

// The token after an object block's "{" up to its "}" (or the end).
size_t block_end(const std::vector<Token> &tokens, size_t first) {
    int depth = 1;
    for (size_t i = first; i < tokens.size(); ++i) {
        if (is(tokens[i], "{")) ++depth;
        if (is(tokens[i], "}") && --depth == 0) return i;
    }
    return tokens.size();
}

// Marks what an object block without its mesh must lose; true when its file is missing.
bool drop_missing_mesh(const std::vector<Token> &tokens, size_t first, size_t end, const std::string &folder,
                       std::vector<int> &edit) {
    bool missing = false;
    for (size_t i = first; i + 1 < end; ++i)
        if (is(tokens[i], "file") && !file_opens(folder, tokens[i + 1].word)) {
            std::fprintf(stderr, "[!] Unable to open object file %s; the object is left out\n",
                         tokens[i + 1].word.c_str());
            missing = true;
        }
    if (!missing) return false;
    int depth = 0;
    for (size_t i = first; i < end; ++i) {
        if (is(tokens[i], "{")) ++depth;
        if (is(tokens[i], "}")) --depth;
        if (depth != 0) continue;
        if (is(tokens[i], "file") && i + 1 < end) {
            edit[i] = edit[i + 1] = 1;
        } else if ((is(tokens[i], "scale") || is(tokens[i], "origo")) && i + 3 < end) {
            for (size_t k = i; k <= i + 3; ++k) edit[k] = 1;
        } else if (is(tokens[i], "type") && i + 1 < end && is(tokens[i + 1], "kob")) {
            edit[i + 1] = 2;
        }
    }
    return true;
}

}  // namespace

std::string scene_folder(const char *path) {
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) return "";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

std::string scene_text_without_missing(const char *text, const std::string &folder) {
    const std::vector<Token> tokens = tokens_of(text);
    std::vector<int> edit(tokens.size(), 0);  // 1 blanked out, 2 becomes "null"
    bool changed = false;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (!is(tokens[i], "object") || !is(tokens[i + 1], "{")) continue;
        const size_t end = block_end(tokens, i + 2);
        changed = drop_missing_mesh(tokens, i + 2, end, folder, edit) || changed;
        i = end;
    }
    if (!changed) return text;
    std::string out;
    size_t at = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (edit[i] == 0) continue;
        out.append(text + at, tokens[i].start - at);
        out.append(edit[i] == 2 ? "null" : std::string(tokens[i].end - tokens[i].start, ' '));
        at = tokens[i].end;
    }
    out.append(text + at);
    return out;
}

Scene *scene_load_for_view(const char *path) {
    MemoryGuard<char> text(reinterpret_cast<char *>(file_load(path, nullptr, 1)));
    if (text.get() == nullptr) return module_fail_null(ksn_errors, KSN_ERR_OPEN);
    const std::string folder = scene_folder(path);
    const std::string viewable = scene_text_without_missing(text.get(), folder);
    const char *dir = folder.empty() ? nullptr : folder.c_str();
    return ksn_parse_text(viewable.c_str(), dir, dir);
}
