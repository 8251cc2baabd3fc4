#pragma once

#include <QApplication>
#include <QObject>

#include <vector>

#include "graph/graph_view_state.h"
#include "store/document.h"
#include "ui/shell/commands.h"
#include "ui/toolwindows/tool_window.h"

namespace pelzwick::test {

// The application object lives in main() (tools_main.cpp), so that it
// outlives every widget and input device the tests create.
inline QApplication& App() { return *qobject_cast<QApplication*>(QCoreApplication::instance()); }

// Stands in for the graph view: records the commands posted to it.
class CommandRecorder final : public QObject {
public:
    std::vector<int> commands;

    bool event(QEvent* event) override {
        if (const CommandEvent* command = AsCommand(event)) {
            commands.push_back(command->Command());
            return true;
        }
        return QObject::event(event);
    }
};

// A document and a view for a tool window that lives without a main frame.
struct ToolHarness {
    ToolHarness() { App(); }

    ToolWindowHost Host() {
        return {[this] { return &doc; }, [this]() -> QObject* { return &view; },
                [this]() -> CGraphViewState* { return &state; }};
    }
    // The posted commands the view received so far.
    const std::vector<int>& Posted() {
        QCoreApplication::processEvents();
        return view.commands;
    }

    CPelzwickDoc doc;
    CGraphViewState state;
    CommandRecorder view;
};

// Second t of a fixed day, so that times are easy to read in failures.
inline constexpr std::int64_t kDay = 1700000000;

}  // namespace pelzwick::test
