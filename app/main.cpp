#include "ClientMainUnit.h"
#include "platform/dbx/driver_registry.h"
#include "platform/rtl/huge_page_heap.h"
#include "platform/vcl/application.h"

int main(int argc, char* argv[]) {
    rtl::UseHugePageHeap(argv);
    dbx::RegisterDataSnapDriver();
    vcl::TApplication application(argc, argv);
    vcl::Application->Initialize();
    vcl::Application->MainFormOnTaskBar = true;
    vcl::Application->CreateForm(Form2);
    return vcl::Application->Run();
}
