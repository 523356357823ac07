/*
 * Turns calls into APDUs, passes them to the card and hides how T=0 and T=1 differ. Everything
 * goes through send(), which repeats or continues a command until its answer is whole; the run()
 * overloads add the throw on any status but success. The higher calls build on run() and rely on
 * the card's current file: what select() or create() leaves current is what the next read or write
 * works on.
 */
#include "simulator/card/terminal.h"

#include <algorithm>
#include <stdexcept>

#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kPieceSize = 240;
constexpr std::size_t kDirectorySize = 0x10;
constexpr std::uint8_t kLocalBit = 0x80;

bool isOfKind(const Response& response, StatusWord kind) {
    return (response.status & 0xFF00) == kind;
}

Bytes withAnnouncedLe(ByteView header, const Response& response) {
    return join({header.first(kHeaderSize), bigEndian(response.status, 1)});
}

ByteView pieceAt(ByteView bytes, std::size_t offset) {
    return bytes.subspan(offset, std::min(kPieceSize, bytes.size() - offset));
}

}  // namespace

Response Terminal::send(ByteView apdu) {
    // Four header bytes, Lc, the data and one Le. T=0 cannot carry data and Le in one command, so
    // 00 A4 08 04 02 10 00 00 loses its last byte and the answer is fetched below.
    const bool hasDataAndLe =
        apdu.size() > kHeaderSize + 1 && apdu.size() == kHeaderSize + 2 + apdu[kHeaderSize];
    if (card_.model.protocol == Protocol::T0 && hasDataAndLe) apdu = apdu.first(apdu.size() - 1);

    Response response = Response::decode(card_.transmit(apdu));
    // The low status byte is the right length: 00 B0 00 00 00 answered with 6C10 is sent again as
    // 00 B0 00 00 10.
    if (isOfKind(response, sw::kWrongLe))
        response = Response::decode(card_.transmit(withAnnouncedLe(apdu, response)));
    while (isOfKind(response, sw::kMoreData)) {
        // A 59 command is continued by its own header, any other by GET RESPONSE. Each round takes
        // over the new status, which ends the loop.
        const Bytes header = matches(apdu, "?? 59 *") ? toBytes(apdu) : hex("00 C0 00 00");
        const Response next = Response::decode(card_.transmit(withAnnouncedLe(header, response)));
        append(response.data, next.data);
        response.status = next.status;
    }
    return response;
}

Bytes Terminal::run(ByteView apdu) {
    const Response response = send(apdu);
    if (response.status != sw::kOk) {
        throw std::runtime_error{"the card answered " + toHex(response.encode()) + " to " + toHex(apdu)};
    }
    return response.data;
}

Bytes Terminal::run(std::string_view apdu) {
    return run(hex(apdu));
}

Bytes Terminal::run(std::string_view header, ByteView data) {
    return run(join({hex(header), bigEndian(data.size(), 1), data}));
}

void Terminal::verify(PinReference reference, std::string_view pin) {
    // Local references carry the top bit, so 3 is sent as 83.
    run("00 20 00" + toHex(bigEndian(reference > kUserReference ? reference | kLocalBit : reference, 1)),
        ascii(pin));
}

void Terminal::changePin(PinReference reference, std::string_view pin) {
    // A global PIN is named by P2 and needs no SELECT. A local one is selected as a file first,
    // which moves the current file, and P2 is then 0.
    const bool isLocal = reference > kUserReference;
    if (isLocal) select("1000 1000 6005" + toHex(bigEndian(reference, 2)));
    writeValue(isLocal ? 0 : reference, card_.model.can(Ability::TextPins) ? 0xA6 : 0xA5, ascii(pin));
}

void Terminal::dropRights() {
    run("80 40 00 00 00");
}

void Terminal::select(std::string_view path) {
    run("00 A4 08 04", hex(path));
}

Bytes Terminal::readFile(std::string_view path) {
    select(path);
    // The size is taken from the card object, not from an answer. What has been read so far gives
    // the next offset, and an empty file needs no READ.
    const std::size_t size = card_.currentFile().readable().size();
    Bytes content;
    while (content.size() < size) append(content, run("00 B0" + toHex(bigEndian(content.size(), 2)) + "00"));
    return content;
}

void Terminal::createDirectory(FileId id, std::string_view rules) {
    create(id, FileType::Directory, kDirectorySize, "", rules);
}

void Terminal::createFile(FileId id, ByteView content, std::string_view rules) {
    create(id, FileType::Transparent, content.size(), "0000", rules);
    // The new file is already current, so no SELECT is needed. 500 bytes go out at offsets 0, 240
    // and 480; empty content sends nothing.
    for (std::size_t offset = 0; offset < content.size(); offset += kPieceSize) {
        run("00 D6" + toHex(bigEndian(offset, 2)), pieceAt(content, offset));
    }
}

void Terminal::createObject(FileId id, std::size_t size, std::string_view proprietary, std::string_view rules,
                            ByteView value, std::uint8_t tag) {
    create(id, FileType::Object, size, proprietary, rules);
    if (!value.empty()) writeValue(0, tag, value);
}

void Terminal::create(FileId id, FileType type, std::size_t size, std::string_view proprietary,
                      std::string_view rules) {
    const Bytes items = join({tlv(fcp::kDescriptor, Bytes{static_cast<std::uint8_t>(type), 0}),
                              tlv(fcp::kSize, bigEndian(size, 2)), tlv(fcp::kId, bigEndian(id, 2)),
                              proprietary.empty() ? Bytes{} : tlv(fcp::kProprietary, hex(proprietary)),
                              tlv(fcp::kRules, hex(rules))});
    run("00 E0 00 00", tlv(fcp::kTemplate, items));
}

void Terminal::writeValue(std::uint8_t p2, std::uint8_t tag, ByteView value) {
    for (std::size_t offset = 0; offset < value.size(); offset += kPieceSize) {
        const ByteView piece = pieceAt(value, offset);
        // Class 10 chains every piece but the last, and only the first states the total. 300 bytes
        // under A5 go as 80 02 01 2C A5 F0 with 240 bytes, then A5 3C with 60. The piece length is
        // one raw byte, where tlv() would write 81 F0.
        const bool isLast = offset + piece.size() == value.size();
        const Bytes total = offset == 0 ? tlv(0x80, bigEndian(value.size(), 2)) : Bytes{};
        run((isLast ? "00 24 01" : "10 24 01") + toHex({&p2, 1}),
            join({total, Bytes{tag}, bigEndian(piece.size(), 1), piece}));
    }
}

}  // namespace quorlet::sim
