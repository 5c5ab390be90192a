#pragma once

#include "core/Settings.h"
#include "server/Station.h"
#include "window/VantegoTransmissionDlg.h"

#include <QMessageBox>
#include <memory>
#include <vector>

// The station's window as a test opens it: listening on loopback only, and every message box
// recorded in boxes and answered with answer instead of being shown. answer is read when a box
// comes, so a test may change it between boxes; both must outlive the window.
inline std::unique_ptr<CVantegoTransmissionDlg> OpenTestWindow(
    std::vector<MessageBoxRequest>& boxes, const QMessageBox::StandardButton& answer)
{
    auto dialog = std::make_unique<CVantegoTransmissionDlg>();
    dialog->station().settings().m_bindAddress.set("127.0.0.1");
    dialog->setMessageBoxHandler([&boxes, &answer](const MessageBoxRequest& request) {
        boxes.push_back(request);
        return answer;
    });
    dialog->OnInitDialog();
    return dialog;
}
