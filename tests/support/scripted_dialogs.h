#pragma once
// ScriptedDialogs: answers the program's message boxes and open-file dialogs in a test and
// remembers what they showed. While one exists it is the program's dialog seam.
//
//   ScriptedDialogs dialogs;
//   dialogs.answer(vcl::TMsgDlgBtn::mbCancel);   // the next box is answered with Cancel
//   ... drive the window ...
//   ASSERT_EQ(dialogs.boxes().size(), 1u);
//   EXPECT_EQ(dialogs.boxes()[0].request.text, "Delete record?");
//
// A box with no answer queued gets its default button; a file dialog with none gets Cancel.

#include <QApplication>
#include <QWidget>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/dialogs.h"

namespace tovimar::test {

class ScriptedDialogs : public vcl::Dialogs {
  public:
    struct Box {
        vcl::MessageBoxRequest request;
        // Whether any top-level window of the program was visible when the box came up.
        bool windowVisible = false;
    };

    ScriptedDialogs() : previous_(vcl::SetDialogs(this)) {}
    ~ScriptedDialogs() override { vcl::SetDialogs(previous_); }
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    void answer(vcl::TMsgDlgBtn button) { answers_.push_back(button); }
    void answerOpenFile(std::optional<std::string> path) { files_.push_back(std::move(path)); }
    void answerSaveFile(std::optional<std::string> path) { saves_.push_back(std::move(path)); }

    const std::vector<Box>& boxes() const { return boxes_; }
    // The texts of the boxes shown so far, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> texts;
        for (const Box& b : boxes_) texts.push_back(b.request.text);
        return texts;
    }
    const std::vector<vcl::OpenFileRequest>& openFileRequests() const { return openFiles_; }
    const std::vector<vcl::SaveFileRequest>& saveFileRequests() const { return saveFiles_; }
    void clear() { boxes_.clear(); }

    vcl::TMsgDlgBtn MessageBox(const vcl::MessageBoxRequest& request) override {
        bool visible = false;
        for (const QWidget* w : QApplication::topLevelWidgets())
            visible = visible || w->isVisible();
        boxes_.push_back({request, visible});
        if (answers_.empty()) return request.defaultButton;
        const vcl::TMsgDlgBtn button = answers_.front();
        answers_.pop_front();
        return button;
    }

    std::optional<std::string> OpenFile(const vcl::OpenFileRequest& request) override {
        openFiles_.push_back(request);
        if (files_.empty()) return std::nullopt;
        std::optional<std::string> file = files_.front();
        files_.pop_front();
        return file;
    }

    std::optional<std::string> SaveFile(const vcl::SaveFileRequest& request) override {
        saveFiles_.push_back(request);
        if (saves_.empty()) return std::nullopt;
        std::optional<std::string> file = saves_.front();
        saves_.pop_front();
        return file;
    }

  private:
    vcl::Dialogs* previous_;
    std::deque<vcl::TMsgDlgBtn> answers_;
    std::deque<std::optional<std::string>> files_;
    std::vector<Box> boxes_;
    std::vector<vcl::OpenFileRequest> openFiles_;
    std::deque<std::optional<std::string>> saves_;
    std::vector<vcl::SaveFileRequest> saveFiles_;
};

}  // namespace tovimar::test
