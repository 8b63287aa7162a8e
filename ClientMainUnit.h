#pragma once
// TForm2, the main window: the picture table in a grid along the right edge, the picture box,
// and the five command buttons. It owns the server connection, the provider connection, the
// client dataset of the picture table and its data source, and the open-file dialog.
//
// Building the window reads its stored description (ClientMainUnit.cpp), then FormCreate opens
// the picture table; when that fails, the failure is shown before the window and the window
// opens with the table closed.

#include <cstdint>
#include <memory>

#include "platform/dbx/provider_connection.h"
#include "platform/dbx/sql_connection.h"
#include "platform/graphics/bitmap.h"
#include "platform/midas/client_dataset.h"
#include "platform/midas/data_source.h"
#include "platform/rtl/classes.h"
#include "platform/vcl/button.h"
#include "platform/vcl/db_grid.h"
#include "platform/vcl/form.h"
#include "platform/vcl/image.h"
#include "platform/vcl/open_dialog.h"
#include "remote/stored_settings.h"
#include "window/transfer_progress_dialog.h"

class TForm2 : public vcl::TForm {
  public:
    vcl::TDBGrid* DBGrid1 = nullptr;
    vcl::TButton* Button1 = nullptr;
    vcl::TButton* Button2 = nullptr;
    dbx::TDSProviderConnection* DSProviderConnection1 = nullptr;
    dbx::TSQLConnection* SQLConnection1 = nullptr;
    midas::TClientDataSet* ClientDataSet1 = nullptr;
    midas::TDataSource* DataSource1 = nullptr;
    vcl::TOpenDialog* OpenDialog1 = nullptr;
    vcl::TButton* Button3 = nullptr;
    vcl::TImage* Image1 = nullptr;
    vcl::TButton* Button4 = nullptr;
    vcl::TButton* Button5 = nullptr;

    void Button2Click(rtl::TComponent* Sender);
    void Button1Click(rtl::TComponent* Sender);
    void Button3Click(rtl::TComponent* Sender);
    void FormCreate(rtl::TComponent* Sender);
    void Button4Click(rtl::TComponent* Sender);
    void Button5Click(rtl::TComponent* Sender);
    // Changes that were never applied are the user's to apply or drop before the window goes.
    void FormCloseQuery(rtl::TComponent* Sender, bool& CanClose);

    // `port` lets tests reach a server of their own; the program always uses the stored one.
    explicit TForm2(rtl::TComponent* AOwner, std::uint16_t port = remote::kServerPort);

    // AddPicture's steps once the picture is loaded, for every way a picture comes in: a new
    // record keyed one past the largest key holds it, applied with no error allowed; the table
    // is fetched anew, and then a rejection is raised with the server's message.
    void AddPictureRecord(std::unique_ptr<graphics::TBitmap> bmp);

    // Long work with the server shows its progress; see window/transfer_progress_dialog.h.
    window::TransferProgressDialog& TransferProgress() const { return *transferProgress_; }

  private:
    void ReadDescription(std::uint16_t port);

    // Made before the table first opens, so that a slow first open shows its progress too.
    std::unique_ptr<window::TransferProgressDialog> transferProgress_;
};

extern TForm2* Form2;

// What closing asks while there are changes the server has not seen.
inline constexpr const char* kApplyChangesQuestion =
    "The table has changes that were not applied. Apply them before closing?";
