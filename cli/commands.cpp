/*
 * Carries out the CLI's table commands on a dataset the caller set up, each opening it itself and
 * finding a record by walking the rows from First to Eof and comparing Primary_key. Adding decodes
 * a file by content through a WIC image into a bitmap, appends it under the next key, posts and
 * applies, then fetches the table anew before any rejection is reported, so a failed record does
 * not linger in the change log. Exports either write the stored blob bytes or decode the blob into
 * a bitmap and encode it to a file. The two send functions bypass the table and hand a picture's
 * serial form to the server methods proxy on the caller's connection.
 */
#include "cli/commands.h"

#include "ClientMethods1.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/image_file.h"
#include "platform/graphics/picture_field.h"
#include "platform/graphics/wic_image.h"
#include "platform/midas/fields.h"
#include "platform/rtl/exceptions.h"
#include "remote/apply_updates.h"
#include "remote/picture_table.h"
#include "wire/windows1252.h"

namespace cli {

namespace {

midas::TBlobField& pictureField(midas::TClientDataSet& table) {
    // The cast is checked, so a Picture column of another field type raises an rtl::Exception
    // instead of being used as a blob; callers keep the reference while moving between rows and
    // read the current row's value through it.
    auto* picture = dynamic_cast<midas::TBlobField*>(&table.FieldByName("Picture"));
    if (picture == nullptr) throw rtl::Exception("The Picture column of the table is no blob");
    return *picture;
}

// Makes the record keyed `key` the current one; raises when there is none.
void moveToKey(midas::TClientDataSet& table, std::int32_t key) {
    table.Open();
    midas::TField& keyField = table.FieldByName("Primary_key");
    // The loop returns with the cursor on the first matching row, so the caller's Delete or field
    // reads act on that row; null keys are skipped, and with no match the cursor ends at Eof and
    // control falls to the throw.
    for (table.First(); !table.Eof(); table.Next()) {
        if (!keyField.IsNull() && keyField.AsInteger() == key) return;
    }
    throw rtl::Exception("No record with Primary_key " + std::to_string(key));
}

// The picture loading pipeline: the file decoded by content into a 32-bit bitmap.
graphics::TBitmap loadPicture(const std::string& fileName) {
    graphics::TBitmap bitmap;
    graphics::TWICImage image;
    image.LoadFromFile(fileName);
    // Assign turns the decoded image, whatever its file format, into the bitmap that is returned;
    // an unreadable or undecodable file raises from LoadFromFile first.
    bitmap.Assign(image);
    return bitmap;
}

void addOne(midas::TClientDataSet& table, const std::string& fileName, std::ostream& out) {
    // Decoding comes before the table is touched, so a bad file raises with nothing appended.
    graphics::TBitmap bitmap = loadPicture(fileName);
    table.Open();
    table.Append();
    // The key is taken after Append and set on the new row before the picture, and the same value
    // is printed on success.
    const std::int32_t key = remote::NextPictureKey(table);
    table.FieldByName("Primary_key").SetAsInteger(key);
    graphics::AssignBitmapToField(table.FieldByName("Picture"), bitmap);
    table.Post();
    bitmap = graphics::TBitmap();
    // As the window does: the table is fetched anew before a rejection is reported, which
    // also drops the rejected record from the change log.
    const std::optional<std::string> rejection = remote::ApplyUpdatesNotingRejection(table, 0);
    table.Close();
    table.Open();
    remote::ReportRejection(rejection);
    // The line is flushed, so each KEY line appears as soon as its file is stored, not when the
    // run ends.
    out << key << '\t' << fileName << '\n' << std::flush;
}
}  // namespace

void ListPictures(midas::TClientDataSet& table, std::ostream& out) {
    table.Open();
    midas::TField& key = table.FieldByName("Primary_key");
    midas::TBlobField& picture = pictureField(table);
    for (table.First(); !table.Eof(); table.Next()) {
        out << key.AsString() << '\t' << picture.BlobSize() << '\n';
    }
}

void DeletePicture(midas::TClientDataSet& table, std::int32_t key) {
    moveToKey(table, key);
    table.Delete();
    // Unlike addOne, which applies with an error limit of 0, this apply passes -1.
    remote::ApplyUpdatesReportingRejection(table, -1);
}

int AddPictures(midas::TClientDataSet& table, const std::vector<std::string>& files,
                std::ostream& out, std::ostream& err, bool progress) {
    int failed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The carriage return rewrites the same terminal line, and the count is 1-based: i = 1 of
        // three files prints "adding 2 of 3".
        if (progress) err << "\radding " << i + 1 << " of " << files.size() << std::flush;
        try {
            addOne(table, files[i], out);
        } catch (const std::exception& e) {
            // Ends the progress line first, so the error message starts on a line of its own.
            if (progress) err << '\n';
            err << files[i] << ": " << e.what() << '\n';
            // The loop goes on to the next file; only std::exception is caught here.
            ++failed;
            // Nothing of this file may ride along with the next one's apply.
            try {
                table.Close();
            } catch (const std::exception&) {
                // The next file reports what is wrong with the connection.
            }
        }
    }
    if (progress) err << '\n';
    return failed;
}

void ExportPicture(midas::TClientDataSet& table, std::int32_t key, const std::string& fileName,
                   std::ostream& out) {
    moveToKey(table, key);
    midas::TBlobField& picture = pictureField(table);
    // A null field and an empty blob both count as no picture.
    if (picture.IsNull() || picture.BlobSize() == 0) {
        throw rtl::Exception("The record with Primary_key " + std::to_string(key) +
                             " has no picture");
    }
    if (fileName == "-") {
        graphics::TBitmap bitmap;
        // For "-" the bitmap is decoded only to check the content, and the stored bytes are
        // written unchanged, so the output equals the blob byte for byte.
        graphics::AssignFieldToBitmap(bitmap, picture);  // refuses what is not a readable bitmap
        const wire::SharedBytes stored = picture.AsBytes();
        out.write(stored.data(), static_cast<std::streamsize>(stored.size()));
        out.flush();
    } else {
        graphics::SaveFieldToImageFile(picture, fileName);
    }
}

int ExportAllPictures(midas::TClientDataSet& table, const std::string& directory,
                      std::ostream& err) {
    // The directory, with any missing parents, is created before the table opens; a failure here
    // raises instead of being counted.
    std::filesystem::create_directories(directory);
    table.Open();
    midas::TField& key = table.FieldByName("Primary_key");
    midas::TBlobField& picture = pictureField(table);
    int failed = 0;
    for (table.First(); !table.Eof(); table.Next()) {
        if (picture.IsNull() || picture.BlobSize() == 0) continue;
        // Each file is named after the key's text: key 7 and directory "out" give out/7.png.
        const std::string name =
            (std::filesystem::path(directory) / (key.AsString() + ".png")).string();
        try {
            graphics::TBitmap bitmap;
            graphics::AssignFieldToBitmap(bitmap, picture);
            graphics::SaveToImageFile(bitmap, name);
        } catch (const rtl::Exception& e) {
            err << key.AsString() << ": " << e.what() << '\n';
            ++failed;
        }
    }
    return failed;
}

void SendPictureAsStream(dbx::TDBXConnection* connection, const std::string& fileName,
                         std::ostream& out) {
    TServerMethods1Client methods(connection);
    auto stream = std::make_unique<rtl::TMemoryStream>();
    loadPicture(fileName).SaveToStream(*stream);
    // The size printed is that of the serialised bitmap, written before the call is made.
    out << stream->Size() << '\n' << std::flush;
    // Rewinds, so the proxy reads the stream from its first byte.
    stream->SetPosition(0);
    methods.GetPicture(stream);
}

void SendPictureAsString(dbx::TDBXConnection* connection, const std::string& fileName,
                         std::ostream& out) {
    TServerMethods1Client methods(connection);
    rtl::TMemoryStream stream;
    loadPicture(fileName).SaveToStream(stream);
    // Windows-1252 gives one UTF-16 unit per byte, so text.size() equals the byte count: a 70-byte
    // serial form prints "string on client 70".
    std::u16string text = wire::decodeWindows1252(stream.Bytes());
    out << "string on client " << text.size() << '\n' << std::flush;
    methods.GetString(std::move(text));
}

}  // namespace cli
