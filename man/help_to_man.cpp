// Makes a command's man page from its --help text, so that the page cannot
// drift from the help: run at build time as
//   help_to_man NAME "SUMMARY" VERSION "SEE ALSO" OUTPUT -- COMMAND --help
// The help's shape is the one eqfir (CLI11) and brenik-report print: a
// "Usage:" line, paragraphs, option entries indented two spaces (the term,
// then the text after two or more blanks or on the lines below, indented
// further), and a paragraph starting "Exit codes:".
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct option_entry {
    std::string term;
    std::string text;
};

struct help_parts {
    std::string synopsis;
    std::vector<std::string> description;  // paragraphs before the options
    std::vector<option_entry> options;
    std::vector<std::string> notes;  // paragraphs after them
    std::string exit_status;
};

// roff: a backslash is \e, a hyphen \- (so options copy and paste), and a
// line may not start with a control character.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

std::string trimmed(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

std::size_t indent_of(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

void append_words(std::string* to, const std::string& words) {
    if (words.empty()) return;
    if (!to->empty()) *to += ' ';
    *to += words;
}

// A value name is upper case ("FILE", "[D]", "...") or a list of words
// ("text|json"); the first word that is neither starts the text.
bool is_term_word(const std::string& word) {
    if (word[0] == '-' || word.find('|') != std::string::npos) return true;
    for (const char c : word) {
        if (std::islower(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Where an option entry's term ends: at two blanks, else after its last
// option or value word.
std::size_t term_end(const std::string& words) {
    const std::size_t gap = words.find("  ");
    if (gap != std::string::npos) return gap;
    std::size_t end = 0;
    while (end < words.size()) {
        const std::size_t next = std::min(words.find(' ', end), words.size());
        if (!is_term_word(words.substr(end, next - end))) break;
        end = next + 1;
    }
    return std::min(end, words.size());
}

help_parts parse(const std::vector<std::string>& lines) {
    help_parts parts;
    std::string paragraph;
    bool in_option = false;
    const auto end_paragraph = [&] {
        if (!paragraph.empty()) {
            if (paragraph.rfind("Exit codes:", 0) == 0) {
                parts.exit_status = paragraph.substr(11);
            } else {
                (parts.options.empty() ? parts.description : parts.notes).push_back(paragraph);
            }
        }
        paragraph.clear();
        in_option = false;
    };
    for (const std::string& line : lines) {
        const std::string words = trimmed(line);
        if (words.empty()) {
            end_paragraph();
        } else if (line.rfind("Usage: ", 0) == 0) {
            end_paragraph();
            parts.synopsis = line.substr(7);
        } else if (line == "Options:") {
            end_paragraph();
        } else if (indent_of(line) == 2 && words[0] == '-') {
            end_paragraph();
            const std::size_t gap = term_end(words);
            parts.options.push_back({words.substr(0, gap), trimmed(words.substr(gap))});
            in_option = true;
        } else if (in_option && indent_of(line) > 2) {
            append_words(&parts.options.back().text, words);
        } else {
            in_option = false;
            append_words(&paragraph, words);
        }
    }
    end_paragraph();
    return parts;
}

// An option's term in bold, its values in italics.
std::string term_roff(const std::string& term) {
    std::string out;
    std::size_t k = 0;
    while (k < term.size()) {
        const std::size_t end = std::min(term.find(' ', k), term.size());
        const std::string word = term.substr(k, end - k);
        const bool option = word[0] == '-';
        out += (out.empty() ? "" : " ") + std::string(option ? "\\fB" : "\\fI") + escaped(word) +
               "\\fR";
        k = end + 1;
    }
    return out;
}

bool starts_with_digit(const std::string& text, std::size_t at) {
    return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
}

// "0 done; 1 to 4 as brenik's (...); 6 failed." as its codes ("0", "1 to 4",
// "6"), each with its meaning: a new code follows "; " with a digit.
std::vector<option_entry> exit_codes(const std::string& text) {
    std::vector<option_entry> codes;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        do {
            end = text.find("; ", end + 1);
        } while (end != std::string::npos && !starts_with_digit(text, end + 2));
        std::string item = text.substr(start, end == std::string::npos ? end : end - start);
        if (!item.empty() && item.back() == '.' && end == std::string::npos) item.pop_back();
        std::size_t term = item.find(' ');
        if (item.compare(term, 4, " to ") == 0 && starts_with_digit(item, term + 4)) {
            term = item.find(' ', term + 4);
        }
        codes.push_back(
            {item.substr(0, term), term == std::string::npos ? "" : item.substr(term + 1)});
        start = end == std::string::npos ? text.size() : end + 2;
    }
    return codes;
}

std::string page(const help_parts& parts, const std::string& name, const std::string& summary,
                 const std::string& version, const std::string& see_also) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string out = ".TH " + upper + " 1 \"\" \"brenik " + version + "\" \"User Commands\"\n";
    out += ".SH NAME\n" + escaped(name) + " \\- " + escaped(summary) + "\n";
    out += ".SH SYNOPSIS\n" + term_roff(parts.synopsis) + "\n";
    out += ".SH DESCRIPTION\n";
    for (const std::string& p : parts.description) out += ".PP\n" + escaped(p) + "\n";
    out += ".SH OPTIONS\n";
    for (const option_entry& o : parts.options) {
        out += ".TP\n" + term_roff(o.term) + "\n" + escaped(o.text) + "\n";
    }
    if (!parts.notes.empty()) {
        out += ".SH NOTES\n";
        for (const std::string& p : parts.notes) out += ".PP\n" + escaped(p) + "\n";
    }
    if (!parts.exit_status.empty()) {
        out += ".SH EXIT STATUS\n";
        for (const option_entry& code : exit_codes(trimmed(parts.exit_status))) {
            out += ".TP\n\\fB" + escaped(code.term) + "\\fR\n" + escaped(code.text) + "\n";
        }
    }
    if (!see_also.empty()) out += ".SH SEE ALSO\n" + escaped(see_also) + "\n";
    return out;
}

std::string quoted_command(int argc, char** argv, int from) {
    std::string command;
    for (int k = from; k < argc; ++k) {
        std::string word = argv[k];
        std::string quoted = "'";
        for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += (command.empty() ? "" : " ") + quoted + "'";
    }
    return command;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8 || std::string(argv[6]) != "--") {
        std::cerr << "usage: help_to_man NAME SUMMARY VERSION SEE_ALSO OUTPUT -- COMMAND...\n";
        return 64;
    }
    std::FILE* help = ::popen(quoted_command(argc, argv, 7).c_str(), "r");
    if (help == nullptr) return 70;
    std::vector<std::string> lines;
    std::string line;
    for (int c = std::fgetc(help); c != EOF; c = std::fgetc(help)) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    if (::pclose(help) != 0 || lines.empty()) {
        std::cerr << "help_to_man: " << argv[7] << " gave no help\n";
        return 70;
    }
    std::ofstream out(argv[5], std::ios::binary);
    out << page(parse(lines), argv[1], argv[2], argv[3], argv[4]);
    return out.good() ? 0 : 73;
}
