#pragma once
// The script object "veltomar" of the page. Its talk(json) reaches the native side over
// the web channel; calls made before the channel is ready are queued and delivered in
// order once it is.

#include <QObject>
#include <QString>

class TqeTalkToNativeExtension : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The page's calls, on the main thread.
    Q_INVOKABLE void talk(const QString& AData) { Q_EMIT ProcessMessage(QStringLiteral("talk"), AData); }
    Q_INVOKABLE void sendresulttobrowser(const QString& AMsgText, const QString& AMsgName)
    {
        Q_EMIT ProcessMessage(AMsgName, AMsgText);
    }

Q_SIGNALS:
    // A message from the page: its name and argument 0.
    void ProcessMessage(const QString& AName, const QString& AArgument);
};

// The name under which the page finds the object.
inline constexpr char QeTalkExtensionName[] = "veltomar";

// The document-creation script of the main frame: the web channel's client and the
// "veltomar" object with its queue.
QString QeTalkToNativeScript();
