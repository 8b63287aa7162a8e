/*
 * Moves pictures between blob fields, bitmaps and files. On the way into a field, a bitmap becomes
 * its serial form, with a graphic header before it when the field asks for one. On the way out,
 * that header is recognised by content before the bytes are loaded. Saving a field to a file
 * always decodes it first. A .bmp name then gets the field's GraphicData bytes copied as they are
 * through a temporary .part file. Any other name is re-encoded through SaveToImageFile.
 */
#include "platform/graphics/picture_field.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/graphics/graphic_header.h"
#include "platform/graphics/image_file.h"
#include "platform/rtl/exceptions.h"

namespace graphics {

namespace {

std::string classNameOf(const midas::TField& field) {
    // Builds the field's class name for conversion errors from its data type name.
    return std::string("T") + midas::FieldTypeName(field.DataType()) + "Field";
}

bool endsWithBmp(const std::string& fileName) {
    const std::string ending = std::filesystem::path(fileName).extension().string();
    return ending.size() == 4 &&
           std::equal(ending.begin(), ending.end(), ".bmp", [](char a, char b) {
               // Only a is lower-cased, and the literal is already lower case, so ".BMP" and
               // ".Bmp" both match.
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Writes `bytes` to `fileName` whole or not at all: a temporary file beside it takes its
// place once complete.
void writeWhole(const std::string& fileName, const wire::SharedBytes& bytes) {
    const std::filesystem::path target(fileName);
    const std::filesystem::path part = target.string() + ".part";
    {
        // trunc discards anything an earlier failed attempt left in the .part file.
        std::ofstream file(part, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        // The stream is closed before it is checked, so that errors on the final flush are caught
        // too.
        if (!file) {
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            throw rtl::EFCreateError("Cannot create file \"" +
                                     std::filesystem::absolute(target).string() + "\"");
        }
    }
    // Replaces the target only after the temporary file is complete; this overload throws
    // std::filesystem::filesystem_error on failure.
    std::filesystem::rename(part, target);
}

}  // namespace

void AssignBitmapToField(midas::TField& field, const TBitmap& bitmap) {
    auto* blob = dynamic_cast<midas::TBlobField*>(&field);
    if (blob == nullptr) {
        throw rtl::EConvertError("Cannot assign a TBitmap to a " + classNameOf(field));
    }
    // The header is written only for ftGraphic fields whose GraphicHeader is set; other blobs get
    // the bare serial form.
    const bool headed = blob->DataType() == midas::ftGraphic && blob->GraphicHeader;
    const std::size_t offset = headed ? kGraphicHeaderSize : 0;
    const std::size_t pictureSize = bitmap.SerialFormSize();
    // A single buffer holds the header and the picture, so the field receives one contiguous block
    // with no further copy.
    std::shared_ptr<char[]> buffer = wire::SharedBytes::allocate(offset + pictureSize);
    auto* out = reinterpret_cast<std::uint8_t*>(buffer.get());
    if (headed) WriteGraphicHeader(pictureSize, out);
    bitmap.WriteSerialForm(out + offset);
    const char* data = buffer.get();
    blob->SetAsBytes(wire::SharedBytes(std::move(buffer), data, offset + pictureSize));
}

void AssignFieldToBitmap(TBitmap& bitmap, const midas::TField& field) {
    const auto* blob = dynamic_cast<const midas::TBlobField*>(&field);
    if (blob == nullptr) {
        throw rtl::EConvertError("Cannot assign a " + classNameOf(field) + " to a TBitmap");
    }
    const wire::SharedBytes content = blob->AsBytes();
    // The header is recognised by content, so a headed picture also loads from a blob of another
    // kind.
    if (StartsWithGraphicHeader(content.view())) {
        bitmap.LoadFromBytes(
            content.slice(kGraphicHeaderSize, content.size() - kGraphicHeaderSize));
    } else {
        bitmap.LoadFromBytes(content);
    }
}

void SaveFieldToImageFile(const midas::TBlobField& field, const std::string& fileName) {
    TBitmap bitmap;
    // Decoding first means a field that does not hold a readable bitmap fails before any file is
    // created.
    AssignFieldToBitmap(bitmap, field);  // refuses what is not a readable bitmap
    if (bitmap.Empty()) throw rtl::EInvalidGraphic("Bitmap image is empty");
    if (endsWithBmp(fileName)) {
        writeWhole(fileName, field.GraphicData());
    } else {
        SaveToImageFile(bitmap, fileName);
    }
}

}  // namespace graphics
