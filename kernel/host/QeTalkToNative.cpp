/*
 * Builds the script that the page runs at its creation: Qt's web channel client, then the
 * bootstrap. The bootstrap defines the page object at once, looks for the transport every 10 ms,
 * and on connection binds the native object and empties the queue in order.
 */
#include "QeTalkToNative.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace {

// Defines window.veltomar at once; its calls wait in a queue until the channel is up.
const char BootstrapScript[] = R"JS(
(function () {
  if (window.veltomar) return;
  var queue = [];
  var native = null;
  function deliver(name, args) {
    if (native) native[name].apply(native, args); else queue.push([name, args]);
  }
  Object.defineProperty(window, 'veltomar', {
    value: Object.freeze({
      talk: function (data) { deliver('talk', [String(data)]); },
      sendresulttobrowser: function (text, name) { deliver('sendresulttobrowser', [String(text), String(name)]); }
    }),
    writable: false, configurable: false
  });
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 10); return; }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      native = channel.objects.veltomar;
      while (queue.length) { var call = queue.shift(); native[call[0]].apply(native, call[1]); }
    });
  }
  connect();
})();
)JS";

}  // namespace

QString QeTalkToNativeScript()
{
    // Built by the first call and kept for the process; later calls return the same text without
    // reading the resource again.
    static const QString script = [] {
        QFile client(u":/qtwebchannel/qwebchannel.js"_s);
        QString text;
        if (client.open(QIODevice::ReadOnly)) text = QString::fromUtf8(client.readAll());
        // The client goes first because the bootstrap uses its QWebChannel constructor.
        return text + u"\n"_s + QString::fromUtf8(BootstrapScript);
    }();
    return script;
}
