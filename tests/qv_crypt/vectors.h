// Reads the known answers in vectors/.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorlet::test::gost {

using Data = std::vector<uint8_t>;

class Vector {
public:
    void set(const std::string& field, const std::string& value) { fields_[field] = value; }

    // A missing field is empty, or zero.
    std::string text(const std::string& field) const;
    Data bytes(const std::string& field) const;
    uint32_t number(const std::string& field) const;
    std::vector<std::string> list(const std::string& field) const;
    // The library's id for the cipher, hash, curve, mode or meshing that the field names.
    uint32_t id(const std::string& field) const;

private:
    std::map<std::string, std::string> fields_;
};

// Runs `check` on each vector of vectors/GROUP.txt; failures name the vector.
void forEachVector(const std::string& group, const std::function<void(const Vector&)>& check);

}  // namespace quorlet::test::gost
