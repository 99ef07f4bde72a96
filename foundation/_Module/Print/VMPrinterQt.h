#pragma once
// The printer object of the INI printer settings (VMIniFile.h) over Qt's print support:
// the installed printers (CUPS), the selected one, and its settings in our own serialised
// form of the QPrinter settings, which the settings files keep in place of a device mode.

#include "VMIniFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QPrinter;

// The settings a print job carries (page layout, copies, collation, duplex, colour mode,
// resolution, paper source, page order, full page) as a tagged, versioned blob.
QByteArray VMPrinterSettingsToBytes(const QPrinter& APrinter);
// Applies a blob of VMPrinterSettingsToBytes over the printer's current settings. False,
// the printer unchanged, for a blob that is not ours, of another version or damaged.
bool VMApplyPrinterSettings(QPrinter& APrinter, const QByteArray& ASettings);

class TVMQtPrinterObject : public TVMPrinterObject
{
public:
    // Starts on the system's default printer (none when no printer is installed).
    TVMQtPrinterObject();
    ~TVMQtPrinterObject() override;

    QStringList Printers() const override;
    QString SelectedPrinter() const override;
    bool SelectPrinter(const QString& APrinter) override;
    std::optional<QByteArray> Settings() const override;
    bool ApplySettings(const QByteArray& ASettings) override;

    // The selected printer, as the print layer uses it.
    QPrinter& Printer() const { return *FPrinter; }

private:
    std::unique_ptr<QPrinter> FPrinter;
};
