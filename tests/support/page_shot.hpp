// Test support: a page rendered by Chromium, headless, to a PNG picture,
// and the picture decoded, so that a test can tell a drawn page from a
// blank one.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifdef BRENIK_HAVE_ZLIB
#include <zlib.h>
#endif

#include "support/process_run.hpp"
#include "support/test_scratch.hpp"

// Has a browser process draw a page and turns the PNG it writes into plain pixels that a test can
// count by colour. screenshot() runs the browser and passes the picture's bytes to decode_png(),
// which joins the compressed pieces, inflates them and undoes each row's filter. Failures come
// back as text in the picture's error; without zlib that is the only result.
inline constexpr const char* CHROMIUM = "/usr/bin/chromium";
inline constexpr std::uint32_t SHOT_WIDTH = 1280;
inline constexpr std::uint32_t SHOT_HEIGHT = 2400;

// PNG stores numbers with the highest byte first: 00 00 05 00 gives 1280. The cast keeps a byte of
// 0x80 or more from spreading its sign over the higher bits. Four bytes must be there from `at`.
inline std::uint32_t big_endian(const std::string& data, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        value = (value << 8) | static_cast<unsigned char>(data[at + k]);
    }
    return value;
}

// Rows run from the top without padding, so pixel (x, y) starts at (y * width + x) * channels.
struct png_image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t channels = 0;        // 3 (RGB) or 4 (RGBA)
    std::vector<std::uint8_t> rgba;  // width x height pixels of `channels` bytes
    std::string error;
};

#ifdef BRENIK_HAVE_ZLIB
// Picks whichever of left (a), above (b) and above left (c) is nearest to a + b - c. With 10, 20
// and 12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Ties go to a, then b, an
// order PNG fixes.
inline int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Decodes the 8-bit RGB or RGBA, non-interlaced PNG that a screenshot is.
inline png_image decode_png(const std::string& file) {
    png_image image;
    if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        image.error = "not a PNG";
        return image;
    }
    std::string idat;
    // A chunk is a length, a type, the data and a checksum; the three fields beside the data take
    // 12 bytes.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = big_endian(file, at);
        const std::string type = file.substr(at + 4, 4);
        if (at + 12 + length > file.size()) break;
        const std::string data = file.substr(at + 8, length);
        if (type == "IHDR") {
            image.width = big_endian(data, 0);
            image.height = big_endian(data, 4);
            const int depth = static_cast<unsigned char>(data[8]);
            const int colour = static_cast<unsigned char>(data[9]);
            const int interlace = static_cast<unsigned char>(data[12]);
            // Colour type 2 is RGB and 6 is RGBA.
            if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) {
                image.error = "unexpected PNG format";
                return image;
            }
            image.channels = colour == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            // The IDAT chunks are pieces of a single zlib stream, so they are joined before
            // inflating.
            idat += data;
        }
        at += 12 + length;
    }
    const std::size_t stride = image.width * image.channels;
    // Each row has one filter byte before its pixels: 1280 RGB pixels take 3841 bytes.
    std::vector<std::uint8_t> raw(image.height * (stride + 1));
    uLongf size = raw.size();
    // No channels means no IHDR was met. `size` goes in as the room and comes back as the bytes
    // written, so a short stream fails too.
    if (image.channels == 0 ||
        uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) !=
            Z_OK ||
        size != raw.size()) {
        image.error = "cannot inflate the image data";
        return image;
    }
    image.rgba.resize(image.height * stride);
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        std::uint8_t* row = &image.rgba[y * stride];
        const std::uint8_t* up = y > 0 ? &image.rgba[(y - 1) * stride] : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            // Neighbours come from `rgba`, already restored, which is why rows go downwards and
            // bytes rightwards. Those outside the picture count as 0.
            const int a = x >= image.channels ? row[x - image.channels] : 0;
            const int b = up != nullptr ? up[x] : 0;
            const int c = up != nullptr && x >= image.channels ? up[x - image.channels] : 0;
            int predicted = 0;
            switch (filter) {
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    // The sum is an int, so 200 and 100 average to 150 without wrapping.
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = paeth(a, b, c);
                    break;
                default:
                    break;
            }
            // Filters work modulo 256: 250 + 10 is stored as 4.
            row[x] = static_cast<std::uint8_t>(in[x] + predicted);
        }
    }
    return image;
}
#endif

// How many pixels have exactly the colour `rgb` (0xRRGGBB).
inline std::size_t pixels_of(const png_image& image, std::uint32_t rgb) {
    std::size_t count = 0;
    // Steps by whole pixels; a fourth byte, the alpha, plays no part in the match.
    for (std::size_t at = 0; at + image.channels <= image.rgba.size(); at += image.channels) {
        const std::uint32_t pixel = (std::uint32_t{image.rgba[at]} << 16) |
                                    (std::uint32_t{image.rgba[at + 1]} << 8) | image.rgba[at + 2];
        if (pixel == rgb) ++count;
    }
    return count;
}

// Renders `page` (an HTML file) in headless Chromium at SHOT_WIDTH x
// SHOT_HEIGHT into a picture in `dir`, and decodes it; the error says why
// there is none. REQUIRES: BRENIK_HAVE_ZLIB, Chromium at CHROMIUM.
inline png_image screenshot(const std::filesystem::path& dir, const std::string& page) {
    png_image failed;
#ifdef BRENIK_HAVE_ZLIB
    const std::string shot = (dir / "page-shot.png").string();
    std::vector<std::string> words{
        CHROMIUM,
        "--headless",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + (dir / "profile").string(),
        "--screenshot=" + shot,
        "--window-size=" + std::to_string(SHOT_WIDTH) + "," + std::to_string(SHOT_HEIGHT)};
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) words.push_back("--no-sandbox");
    // `page` must be an absolute path, since its leading slash completes the address.
    words.push_back("file://" + page);
    const process_result run = run_process(words, dir);
    // A run ended by a signal has code -1, so it lands here as well.
    if (run.code != 0) {
        failed.error = "chromium: " + run.err;
        return failed;
    }
    return decode_png(read_file(shot));
#else
    failed.error = "built without zlib";
    return failed;
#endif
}
