// Writes Veltrax's pictures from the artwork the Linux program draws, so that
// every program and the desktop show the same icons:
//
//   make_icons FOLDER
//   make_icons --check FOLDER
//
// FOLDER/toolbar.ico, enabled.ico, disabled.ico, kill.ico and veltrax.ico are
// the Windows program's icons (16, 32 and 48 pixel images, 32-bit with an AND
// mask); FOLDER/hicolor/SIZExSIZE/apps/veltrax.png is the program's own icon
// for the desktop's icon theme. With --check, the four tray and toolbar icons
// in FOLDER, and the extension's in FOLDER/extension, are compared with what
// the artwork draws now.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/qt/artwork.h"

namespace {

using veltrax::platform::TrayImage;

void put16(std::vector<char>& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::vector<char>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// One image as the icon format keeps it: a bitmap header, the pixels bottom
// row first (blue, green, red, alpha), then the transparency mask.
std::vector<char> iconImage(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    const int maskStride = ((size + 31) / 32) * 4;
    std::vector<char> out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(size * 2));  // pixels and mask
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(size * size * 4 + maskStride * size));
    for (int i = 0; i < 4; ++i) {
        put32(out, 0);
    }
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = image.pixel(x, y);
            out.push_back(static_cast<char>(qBlue(pixel)));
            out.push_back(static_cast<char>(qGreen(pixel)));
            out.push_back(static_cast<char>(qRed(pixel)));
            out.push_back(static_cast<char>(qAlpha(pixel)));
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        std::vector<unsigned char> row(static_cast<std::size_t>(maskStride), 0);
        for (int x = 0; x < size; ++x) {
            if (qAlpha(image.pixel(x, y)) == 0) {
                row[static_cast<std::size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

template <class Draw>
std::vector<char> iconFile(Draw draw) {
    const std::vector<int> sizes = {16, 32, 48};
    std::vector<std::vector<char>> images;
    images.reserve(sizes.size());
    for (const int size : sizes) {
        images.push_back(iconImage(draw(size)));
    }
    std::vector<char> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        out.push_back(static_cast<char>(sizes[i]));
        out.push_back(static_cast<char>(sizes[i]));
        out.push_back(0);
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(images[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& data : images) {
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

template <class Draw>
bool writeIcon(const std::string& path, Draw draw) {
    const std::vector<char> out = iconFile(draw);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

// Qt's painter rounds antialiased edges a little differently depending on the
// processor's vector unit, so a colour or alpha byte may be off by one or two
// from the checked-in icon. Anything else (sizes, headers, a real change of
// the artwork) must match.
bool sameIcon(const std::vector<char>& drawn, const std::vector<char>& stored) {
    constexpr int kRounding = 2;
    if (drawn.size() != stored.size()) {
        return false;
    }
    const auto byte = [](const std::vector<char>& data, std::size_t at) {
        return static_cast<int>(static_cast<unsigned char>(data[at]));
    };
    const auto word = [&](const std::vector<char>& data, std::size_t at) {
        return static_cast<std::size_t>(byte(data, at) | byte(data, at + 1) << 8 |
                                        byte(data, at + 2) << 16 | byte(data, at + 3) << 24);
    };
    const std::size_t count = static_cast<std::size_t>(byte(drawn, 4));
    const std::size_t directory = 6 + 16 * count;
    if (!std::equal(drawn.begin(), drawn.begin() + static_cast<std::ptrdiff_t>(directory),
                    stored.begin())) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = static_cast<std::size_t>(byte(drawn, 6 + 16 * i));
        const std::size_t start = word(drawn, 6 + 16 * i + 12);
        const std::size_t pixels = start + 40;
        const std::size_t mask = pixels + size * size * 4;
        if (!std::equal(drawn.begin() + static_cast<std::ptrdiff_t>(start),
                        drawn.begin() + static_cast<std::ptrdiff_t>(pixels),
                        stored.begin() + static_cast<std::ptrdiff_t>(start))) {
            return false;
        }
        for (std::size_t at = pixels; at < mask; ++at) {
            if (std::abs(byte(drawn, at) - byte(stored, at)) > kRounding) {
                return false;
            }
        }
        // A mask bit may flip only where the pixel is (nearly) transparent.
        const std::size_t stride = ((size + 31) / 32) * 4;
        for (std::size_t row = 0; row < size; ++row) {
            for (std::size_t x = 0; x < size; ++x) {
                const std::size_t bit = mask + row * stride + x / 8;
                const int flag = 0x80 >> (x % 8);
                const std::size_t alpha = pixels + (row * size + x) * 4 + 3;
                if ((byte(drawn, bit) & flag) != (byte(stored, bit) & flag) &&
                    byte(drawn, alpha) > kRounding && byte(stored, alpha) > kRounding) {
                    return false;
                }
            }
        }
    }
    return true;
}

auto trayDrawing(TrayImage image) {
    return [icon = veltrax::platform::qt::trayImage(image)](int size) {
        return icon.pixmap(size, size).toImage();
    };
}

bool writeTrayIcon(const std::string& path, TrayImage image) {
    return writeIcon(path, trayDrawing(image));
}

bool checkTrayIcon(const std::string& path, TrayImage image) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> stored((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
    if (sameIcon(iconFile(trayDrawing(image)), stored)) {
        return true;
    }
    std::fprintf(stderr, "make_icons: %s is not what the artwork draws\n", path.c_str());
    return false;
}

// The extension's icons are the application's, copied into the Windows
// folder because the cross build cannot draw them; the same rounding applies.
bool checkExtensionIcons(const std::string& folder) {
    constexpr int kRounding = 2;
    bool same = true;
    for (const int size : {16, 32, 48, 128}) {
        const std::string path = folder + "/extension/" + std::to_string(size) + ".png";
        const QImage stored =
            QImage(QString::fromLocal8Bit(path.c_str())).convertToFormat(QImage::Format_ARGB32);
        const QImage drawn =
            veltrax::platform::qt::applicationIcon(size).convertToFormat(QImage::Format_ARGB32);
        bool close = stored.size() == drawn.size();
        for (int y = 0; close && y < size; ++y) {
            for (int x = 0; close && x < size; ++x) {
                const QRgb a = stored.pixel(x, y);
                const QRgb b = drawn.pixel(x, y);
                close = std::abs(qRed(a) - qRed(b)) <= kRounding &&
                        std::abs(qGreen(a) - qGreen(b)) <= kRounding &&
                        std::abs(qBlue(a) - qBlue(b)) <= kRounding &&
                        std::abs(qAlpha(a) - qAlpha(b)) <= kRounding;
            }
        }
        if (!close) {
            std::fprintf(stderr, "make_icons: %s is not what the artwork draws\n", path.c_str());
            same = false;
        }
    }
    return same;
}

bool writeThemeIcons(const std::string& folder) {
    for (const int size : {16, 22, 32, 48, 64, 128}) {
        const QString sized =
            QString("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(folder.c_str())).arg(size);
        if (!QDir().mkpath(sized) ||
            !veltrax::platform::qt::applicationIcon(size).save(sized + "/veltrax.png", "PNG")) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: make_icons FOLDER\n       make_icons --check FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string folder = argv[argc - 1];
    if (check) {
        // Every picture is checked, so that all that differ are named.
        const std::array<bool, 5> same = {
            checkTrayIcon(folder + "/toolbar.ico", TrayImage::Toolbar),
            checkTrayIcon(folder + "/enabled.ico", TrayImage::Enabled),
            checkTrayIcon(folder + "/disabled.ico", TrayImage::Disabled),
            checkTrayIcon(folder + "/kill.ico", TrayImage::Kill), checkExtensionIcons(folder)};
        return std::all_of(same.begin(), same.end(), [](bool one) { return one; }) ? 0 : 1;
    }
    const bool written =
        writeTrayIcon(folder + "/toolbar.ico", TrayImage::Toolbar) &&
        writeTrayIcon(folder + "/enabled.ico", TrayImage::Enabled) &&
        writeTrayIcon(folder + "/disabled.ico", TrayImage::Disabled) &&
        writeTrayIcon(folder + "/kill.ico", TrayImage::Kill) &&
        writeIcon(folder + "/veltrax.ico",
                  [](int size) { return veltrax::platform::qt::applicationIcon(size); }) &&
        writeThemeIcons(folder);
    if (!written) {
        std::fprintf(stderr, "make_icons: cannot write to %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
