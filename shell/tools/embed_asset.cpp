// Turns one file into a C++ source and header so the program carries it inside itself,
// either as its own bytes or Brotli-compressed.
//
//   embed_asset [--brotli] --namespace NS --symbol NAME --input FILE
//               --source OUT.cpp --header OUT.hpp

#include <brotli/encode.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view program_name = "embed_asset";

struct Options {
    bool brotli = false;
    std::string name_space;
    std::string symbol;
    std::string input;
    std::string source;
    std::string header;
};

void print_usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: %s [--brotli] --namespace NS --symbol NAME --input FILE"
                 " --source OUT.cpp --header OUT.hpp\n",
                 program_name.data());
}

[[nodiscard]] bool is_identifier(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const auto is_start = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto is_rest = [&](char c) { return is_start(c) || (c >= '0' && c <= '9'); };
    if (!is_start(text.front())) {
        return false;
    }
    for (char c : text.substr(1)) {
        if (!is_rest(c)) {
            return false;
        }
    }
    return true;
}

[[nodiscard]] bool is_namespace_path(std::string_view text) {
    for (;;) {
        const auto separator = text.find("::");
        if (!is_identifier(text.substr(0, separator))) {
            return false;
        }
        if (separator == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(separator + 2);
    }
}

[[nodiscard]] std::optional<Options> parse_arguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view const argument = argv[i];
        if (argument == "--brotli") {
            options.brotli = true;
            continue;
        }
        std::string* value = nullptr;
        if (argument == "--namespace") {
            value = &options.name_space;
        } else if (argument == "--symbol") {
            value = &options.symbol;
        } else if (argument == "--input") {
            value = &options.input;
        } else if (argument == "--source") {
            value = &options.source;
        } else if (argument == "--header") {
            value = &options.header;
        } else {
            std::fprintf(stderr, "%s: unknown argument '%s'\n", program_name.data(), argv[i]);
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s needs a value\n", program_name.data(), argv[i]);
            return std::nullopt;
        }
        *value = argv[++i];
    }
    if (options.name_space.empty() || options.symbol.empty() || options.input.empty() || options.source.empty() ||
        options.header.empty()) {
        std::fprintf(stderr, "%s: --namespace, --symbol, --input, --source and --header are all needed\n",
                     program_name.data());
        return std::nullopt;
    }
    if (!is_namespace_path(options.name_space)) {
        std::fprintf(stderr, "%s: '%s' is not a C++ namespace name\n", program_name.data(), options.name_space.c_str());
        return std::nullopt;
    }
    if (!is_identifier(options.symbol)) {
        std::fprintf(stderr, "%s: '%s' is not a C++ identifier\n", program_name.data(), options.symbol.c_str());
        return std::nullopt;
    }
    return options;
}

[[nodiscard]] std::optional<std::vector<unsigned char>> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open '%s': %s\n", program_name.data(), path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "%s: cannot read '%s'\n", program_name.data(), path.c_str());
        return std::nullopt;
    }
    return bytes;
}

[[nodiscard]] std::optional<std::vector<unsigned char>> brotli_compress(const std::vector<unsigned char>& input) {
    // The encoder reports 0 when the bound would overflow, and an empty input still needs
    // room for the stream's own few bytes.
    std::size_t capacity = BrotliEncoderMaxCompressedSize(input.size());
    if (capacity == 0 && !input.empty()) {
        std::fprintf(stderr, "%s: input is too large to compress\n", program_name.data());
        return std::nullopt;
    }
    capacity = std::max<std::size_t>(capacity, 16);
    std::vector<unsigned char> output(capacity);
    std::size_t output_size = output.size();
    // The page is read far more often than it is built, so the slowest, smallest setting is
    // worth it; a 4 MiB window covers any asset we carry.
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_TEXT, input.size(), input.data(), &output_size,
                              output.data()) == BROTLI_FALSE) {
        std::fprintf(stderr, "%s: Brotli compression failed\n", program_name.data());
        return std::nullopt;
    }
    output.resize(output_size);
    return output;
}

[[nodiscard]] std::string base_name(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

[[nodiscard]] std::string make_header(const Options& options) {
    std::ostringstream out;
    out << "// Generated by " << program_name << " from " << base_name(options.input) << "; do not edit.\n"
        << "#pragma once\n\n"
        << "#include <cstddef>\n\n"
        << "namespace " << options.name_space << " {\n\n";
    if (options.brotli) {
        out << "// A Brotli stream; it decodes to exactly " << options.symbol << "_original_size bytes.\n";
    } else {
        out << "// The file's bytes, followed by a zero that " << options.symbol
            << "_size leaves out, so text can be\n// handed on as a C string.\n";
    }
    out << "extern const unsigned char " << options.symbol << "[];\n"
        << "extern const std::size_t " << options.symbol << "_size;\n";
    if (options.brotli) {
        out << "extern const std::size_t " << options.symbol << "_original_size;\n";
    }
    out << "\n} // namespace " << options.name_space << '\n';
    return out.str();
}

[[nodiscard]] std::string make_source(const Options& options, const std::vector<unsigned char>& data,
                                      std::size_t original_size) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 5 + data.size() / 16 + 512);
    out += "// Generated by ";
    out += program_name;
    out += " from ";
    out += base_name(options.input);
    out += "; do not edit.\n#include \"";
    out += base_name(options.header);
    out += "\"\n\nnamespace ";
    out += options.name_space;
    out += " {\n\n";
    // The header's extern declarations give these const objects external linkage.
    out += "const unsigned char ";
    out += options.symbol;
    out += "[] = {\n";
    // The trailing zero also keeps the array from being empty, which C++ does not allow.
    for (std::size_t i = 0; i <= data.size(); ++i) {
        const unsigned byte = i < data.size() ? data[i] : 0U;
        out += "0x";
        out += hex_digits[byte >> 4];
        out += hex_digits[byte & 0xfU];
        out += ',';
        if (i % 16 == 15 || i == data.size()) {
            out += '\n';
        }
    }
    out += "};\n";
    out += "const std::size_t ";
    out += options.symbol;
    out += "_size = ";
    out += std::to_string(data.size());
    out += ";\n";
    if (options.brotli) {
        out += "const std::size_t ";
        out += options.symbol;
        out += "_original_size = ";
        out += std::to_string(original_size);
        out += ";\n";
    }
    out += "\n} // namespace ";
    out += options.name_space;
    out += '\n';
    return out;
}

// Written beside the target and renamed over it, so an interrupted build never leaves
// a half-written file that looks up to date.
[[nodiscard]] bool write_file(const std::string& path, const std::string& contents) {
    std::string const temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::fprintf(stderr, "%s: cannot create '%s': %s\n", program_name.data(), temporary.c_str(),
                         std::strerror(errno));
            return false;
        }
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write '%s'\n", program_name.data(), temporary.c_str());
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot replace '%s': %s\n", program_name.data(), path.c_str(), std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        print_usage(stdout);
        return 0;
    }
    const auto options = parse_arguments(argc, argv);
    if (!options) {
        print_usage(stderr);
        return 2;
    }
    auto input = read_file(options->input);
    if (!input) {
        return 1;
    }
    std::size_t const original_size = input->size();
    if (options->brotli) {
        input = brotli_compress(*input);
        if (!input) {
            return 1;
        }
    }
    if (!write_file(options->header, make_header(*options)) ||
        !write_file(options->source, make_source(*options, *input, original_size))) {
        return 1;
    }
    return 0;
}
