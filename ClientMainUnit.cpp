/*
 * Builds the main window and runs its commands against the picture table kept by the server. The
 * constructor reads the window's description, which creates each component and queues the links
 * that name components created further down. It then calls Loaded, and only after that attaches
 * the grid's tips, menu and picture intake. The two add paths decode a picture file into a bitmap
 * and hand it to AddPictureRecord. The stream and text paths send the bitmap's bytes to server
 * methods through a TServerMethods1Client made for that one click. FormCloseQuery stands between
 * the user and unapplied changes.
 */
#include "ClientMainUnit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ClientMethods1.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/picture_field.h"
#include "platform/graphics/wic_image.h"
#include "platform/rtl/exceptions.h"
#include "platform/vcl/application.h"
#include "platform/vcl/dialogs.h"
#include "remote/apply_updates.h"
#include "remote/picture_table.h"
#include "remote/stored_settings.h"
#include "window/picture_intake.h"
#include "window/picture_menu.h"
#include "window/picture_tips.h"
#include "wire/windows1252.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(rtl::TComponent* AOwner, std::uint16_t port) : vcl::TForm(AOwner) {
    ReadDescription(port);
    transferProgress_ = std::make_unique<window::TransferProgressDialog>(this);
    // Runs after the whole description has been read, so every component named by a LinkLater call
    // exists by now.
    Loaded();
    // The grid's and the window's children.
    new window::PictureTips(*DBGrid1);
    new window::PictureMenu(*DBGrid1);
    // Pictures that arrive through the intake take the same path as AddPicture's, so they get the
    // same key, apply and refetch.
    new window::PictureIntake(
        *this, *ClientDataSet1,
        [this](std::unique_ptr<graphics::TBitmap> bmp) { AddPictureRecord(std::move(bmp)); });
}

// The stored description, in the designer's order. Links name their target and are resolved
// once every component exists, so DSProviderConnection1 may name SQLConnection1.
void TForm2::ReadDescription(std::uint16_t port) {
    Name = "Form2";
    SetCaption("Tovimar");
    SetClientSize(962, 411);
    SetColor(vcl::clBtnFace);
    SetFont(vcl::TFont{"Tahoma", -11});
    PixelsPerInch = 96;
    TextHeight = 13;
    OldCreateOrder = false;
    OnCreate = std::bind_front(&TForm2::FormCreate, this);
    OnCloseQuery = std::bind_front(&TForm2::FormCloseQuery, this);

    Image1 = CreateComponent<vcl::TImage>("Image1");
    Image1->SetBounds(272, 24, 465, 369);
    Image1->Stretch = true;

    DBGrid1 = CreateComponent<vcl::TDBGrid>("DBGrid1");
    DBGrid1->SetBounds(763, 0, 199, 411);
    DBGrid1->Align = vcl::TAlign::alRight;
    // DataSource1 is only created further down, so the grid can only be linked to it by name.
    LinkLater<midas::TDataSource>(
        "DataSource1", [this](midas::TDataSource& source) { DBGrid1->SetDataSource(&source); });
    DBGrid1->TabOrder = 0;
    DBGrid1->SetTitleFont(vcl::TFont{"Tahoma", -11});

    Button1 = CreateComponent<vcl::TButton>("Button1");
    Button1->SetBounds(32, 24, 193, 25);
    Button1->SetCaption("AddPicture");
    Button1->TabOrder = 1;
    Button1->OnClick = std::bind_front(&TForm2::Button1Click, this);

    Button2 = CreateComponent<vcl::TButton>("Button2");
    Button2->SetBounds(32, 72, 193, 25);
    Button2->SetCaption("Delete");
    Button2->TabOrder = 2;
    Button2->OnClick = std::bind_front(&TForm2::Button2Click, this);

    Button3 = CreateComponent<vcl::TButton>("Button3");
    Button3->SetBounds(32, 112, 193, 25);
    Button3->SetCaption("Показать картинку из БД");
    Button3->TabOrder = 3;
    Button3->OnClick = std::bind_front(&TForm2::Button3Click, this);

    Button4 = CreateComponent<vcl::TButton>("Button4");
    Button4->SetBounds(32, 160, 193, 25);
    Button4->SetCaption("Add by Stream");
    Button4->TabOrder = 4;
    Button4->OnClick = std::bind_front(&TForm2::Button4Click, this);

    Button5 = CreateComponent<vcl::TButton>("Button5");
    Button5->SetBounds(32, 200, 193, 25);
    Button5->SetCaption("Add by StringStream");
    Button5->TabOrder = 5;
    Button5->OnClick = std::bind_front(&TForm2::Button5Click, this);

    DSProviderConnection1 = CreateComponent<dbx::TDSProviderConnection>("DSProviderConnection1");
    // SQLConnection1 is created on the next lines, after this provider connection, so its settings
    // can only be applied through a deferred link.
    LinkLater<dbx::TSQLConnection>("SQLConnection1", [this](dbx::TSQLConnection& connection) {
        remote::ApplyProviderConnectionSettings(*DSProviderConnection1, connection);
    });

    SQLConnection1 = CreateComponent<dbx::TSQLConnection>("SQLConnection1");
    // The constructor's port reaches the connection here; the program passes the stored default.
    remote::ApplyConnectionSettings(*SQLConnection1, port);

    ClientDataSet1 = CreateComponent<midas::TClientDataSet>("ClientDataSet1");
    LinkLater<dbx::TDSProviderConnection>(
        "DSProviderConnection1", [this](dbx::TDSProviderConnection& provider) {
            remote::ApplyPictureTableSettings(*ClientDataSet1, provider);
        });

    DataSource1 = CreateComponent<midas::TDataSource>("DataSource1");
    LinkLater<midas::TClientDataSet>("ClientDataSet1", [this](midas::TClientDataSet& dataSet) {
        remote::ApplyDataSourceSettings(*DataSource1, dataSet);
    });

    OpenDialog1 = CreateComponent<vcl::TOpenDialog>("OpenDialog1");
}

void TForm2::FormCreate(rtl::TComponent* /*Sender*/) {
    ClientDataSet1->Open();
}

// AddPicture.
void TForm2::Button1Click(rtl::TComponent* /*Sender*/) {
    auto bmp = std::make_unique<graphics::TBitmap>();
    auto twic = std::make_unique<graphics::TWICImage>();
    // A cancelled dialog ends the command: nothing is loaded, stored or sent.
    if (!OpenDialog1->Execute()) throw rtl::EAbort();
    // The hourglass lasts to the end of the handler, so it covers the decode and the whole of
    // AddPictureRecord, including the apply and the refetch.
    const vcl::THourglass busy;
    twic->LoadFromFile(OpenDialog1->FileName);
    bmp->Assign(*twic);
    // The WIC image is dropped as soon as the bitmap holds the picture, so it is not kept in
    // memory while the record is posted and sent.
    twic.reset();
    AddPictureRecord(std::move(bmp));
}

void TForm2::AddPictureRecord(std::unique_ptr<graphics::TBitmap> bmp) {
    ClientDataSet1->Append();
    ClientDataSet1->FieldByName("Primary_key")
        .SetAsInteger(remote::NextPictureKey(*ClientDataSet1));
    graphics::AssignBitmapToField(ClientDataSet1->FieldByName("Picture"), *bmp);
    ClientDataSet1->Post();
    // The field holds the serial form now; the decoded picture need not wait for the server.
    bmp.reset();

    // A change the server rejects is shown once the table has been fetched anew, so that the
    // grid the message is read against shows what the server holds.
    const std::optional<std::string> rejection =
        remote::ApplyUpdatesNotingRejection(*ClientDataSet1, 0);
    ClientDataSet1->Close();
    ClientDataSet1->Open();
    remote::ReportRejection(rejection);
}

// Delete.
void TForm2::Button2Click(rtl::TComponent* /*Sender*/) {
    // This acts on the grid's current record, since the grid shows ClientDataSet1 through
    // DataSource1.
    ClientDataSet1->Delete();
    remote::ApplyUpdatesReportingRejection(*ClientDataSet1, -1);
}

// Show the current record's picture.
void TForm2::Button3Click(rtl::TComponent* /*Sender*/) {
    // The box is cleared first, so a field that cannot be read leaves it empty rather than still
    // showing the previous picture.
    Image1->ClearPicture();
    graphics::TBitmap bitmap;
    graphics::AssignFieldToBitmap(bitmap, ClientDataSet1->FieldByName("Picture"));
    bitmap.SetAlphaFormat(graphics::afDefined);
    Image1->SetPicture(bitmap);
}

// Add by Stream.
void TForm2::Button4Click(rtl::TComponent* /*Sender*/) {
    // The one-argument constructor sets the instance-owner flag, so the stream below is handed to
    // the GetPicture command.
    const auto SMC = std::make_unique<TServerMethods1Client>(SQLConnection1->DBXConnection());
    // Passes to SMC's GetPicture command when the call sets it; until then it is ours.
    auto stream = std::make_unique<rtl::TMemoryStream>();
    auto bmp = std::make_unique<graphics::TBitmap>();
    auto twic = std::make_unique<graphics::TWICImage>();
    if (!OpenDialog1->Execute()) throw rtl::EAbort();
    twic->LoadFromFile(OpenDialog1->FileName);
    bmp->Assign(*twic);
    bmp->SaveToStream(*stream);
    vcl::ShowMessage(std::to_string(stream->Size()));
    // SaveToStream leaves the position at the end, and a stream is sent from its position to its
    // end, so without this rewind the server would get empty bytes.
    stream->SetPosition(0);
    // The unique_ptr overload empties `stream` exactly when the command takes the stream over, so
    // the stream is released only once, by whichever side owns it.
    SMC->GetPicture(stream);
}

// Add by StringStream.
void TForm2::Button5Click(rtl::TComponent* /*Sender*/) {
    const auto methods = std::make_unique<TServerMethods1Client>(SQLConnection1->DBXConnection());
    // The string stream: its bytes become text one character a byte, in the code page that
    // client and server share.
    auto ss = std::make_unique<rtl::TMemoryStream>();
    auto bmp = std::make_unique<graphics::TBitmap>();
    auto twic = std::make_unique<graphics::TWICImage>();
    if (!OpenDialog1->Execute()) throw rtl::EAbort();
    twic->LoadFromFile(OpenDialog1->FileName);
    bmp->Assign(*twic);
    bmp->SaveToStream(*ss);
    // With one character per byte, a bitmap of 48,000,054 bytes becomes 48,000,054 UTF-16 code
    // units, which is the count shown next.
    std::u16string text = wire::decodeWindows1252(ss->Bytes());
    vcl::ShowMessage("string on client " + std::to_string(text.size()));
    methods->GetString(std::move(text));
    // The table is fetched anew after the server call, so the grid shows what the server holds.
    ClientDataSet1->Refresh();
    ClientDataSet1->Close();
    ClientDataSet1->Open();
}

void TForm2::FormCloseQuery(rtl::TComponent* /*Sender*/, bool& CanClose) {
    // Returning here leaves CanClose as it came, so a table with nothing pending closes without a
    // question.
    if (!remote::HasUnappliedChanges(*ClientDataSet1)) return;
    // Yes is the default button.
    switch (
        vcl::MessageDlg(kApplyChangesQuestion, vcl::TMsgDlgType::mtConfirmation,
                        {vcl::TMsgDlgBtn::mbYes, vcl::TMsgDlgBtn::mbNo, vcl::TMsgDlgBtn::mbCancel},
                        vcl::TMsgDlgBtn::mbYes)) {
        case vcl::TMsgDlgBtn::mbYes:
            remote::ApplyUpdatesReportingRejection(*ClientDataSet1, -1);
            break;
        case vcl::TMsgDlgBtn::mbNo:
            break;
        // Covers Cancel, and any other answer the dialog gives, by keeping the window open.
        default:
            CanClose = false;
            break;
    }
}
