#pragma once

// Writes Battle.net's product.db in the Protocol Buffers wire format, as far as the scan reads it:
// top-level field 1 holds one installation record each; a record holds the product code (2), the
// settings message (3: install path in 1) and the state message (4: base state in 1, whose fields
// 1 and 2 are the installed and playable flags).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kw::test::productdb {

inline std::string varint(std::uint64_t value) {
    std::string out;
    do {
        unsigned char byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (value);
    return out;
}

inline std::string bytesField(std::uint64_t number, std::string_view bytes) {
    return varint(number << 3 | 2) + varint(bytes.size()) + std::string(bytes);
}

inline std::string integerField(std::uint64_t number, std::uint64_t value) { return varint(number << 3) + varint(value); }

struct Product {
    std::string code;
    std::string installPath;
    bool installed = true;
    bool playable = true;
};

inline std::string record(const Product& product) {
    const std::string base = integerField(1, product.installed ? 1 : 0) + integerField(2, product.playable ? 1 : 0);
    return bytesField(2, product.code) + bytesField(3, bytesField(1, product.installPath)) +
           bytesField(4, bytesField(1, base));
}

inline std::string database(const std::vector<std::string>& records) {
    std::string out;
    for (const auto& r : records) out += bytesField(1, r);
    return out;
}

inline std::string database(const std::vector<Product>& products) {
    std::vector<std::string> records;
    for (const auto& p : products) records.push_back(record(p));
    return database(records);
}

} // namespace kw::test::productdb
