/*
 * Starts the client: sets up the heap, registers the DataSnap driver, and creates the application.
 * It then hooks the connections' busy cursor to the hourglass, creates Form2 as the main form, and
 * runs the message loop.
 */
#include "ClientMainUnit.h"
#include "platform/dbx/driver_registry.h"
#include "platform/dbx/sql_connection.h"
#include "platform/vcl/application.h"
#include "support/huge_page_heap.h"

int main(int argc, char* argv[]) {
    support::UseHugePageHeap(argv);
    dbx::RegisterDataSnapDriver();
    vcl::TApplication application(argc, argv);
    vcl::Application->Initialize();
    dbx::TSQLConnection::SetHourglassHook(&vcl::ShowHourglass);
    vcl::Application->MainFormOnTaskBar = true;
    vcl::Application->CreateForm(Form2);
    return vcl::Application->Run();
}
