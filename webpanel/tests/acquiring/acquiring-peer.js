// The page's side of the acquiring-state tests, under node with Qt's client script:
//   node acquiring-peer.js <qwebchannel.js> <url> <object.signal>...
// connects, follows the given signals ("SIGNAL <object>.<signal> <arguments as JSON>"), says
// "READY", then calls slots as stdin asks: "call <id> <object> <method> <arguments as JSON>"
// gives "RESULT <id> <answer as JSON>"; "exit" ends it.
'use strict';
const WebSocket = require('ws');
const readline = require('readline');

const [, , qwebchannelPath, url, ...signals] = process.argv;
const say = (text) => process.stdout.write(text + '\n');
const { QWebChannel } = require(qwebchannelPath);

const socket = new WebSocket(url);
socket.on('error', (error) => say('ERROR ' + error.message));
socket.on('close', (code) => {
  say('CLOSED ' + code);
  process.exit(0);
});
socket.on('open', () => {
  new QWebChannel(socket, (channel) => {
    say('OBJECTS ' + JSON.stringify(Object.keys(channel.objects).sort()));
    for (const name of signals) {
      const [object, signal] = name.split('.');
      channel.objects[object][signal].connect((...args) => say('SIGNAL ' + name + ' ' + JSON.stringify(args)));
    }
    const input = readline.createInterface({ input: process.stdin });
    input.on('line', (line) => {
      const [command, id, object, method, ...rest] = line.split(' ');
      if (command === 'exit') {
        socket.close();
        return;
      }
      const args = rest.length ? JSON.parse(rest.join(' ')) : [];
      channel.objects[object][method](...args, (answer) => say('RESULT ' + id + ' ' + JSON.stringify(answer)));
    });
    // One round trip before READY: the server takes the page's messages in order, so once it has
    // answered a call it holds every subscription above, and a signal the test emits next reaches
    // this page (without it, a busy server could still be reading them).
    const acquisition = channel.objects.acquisition;
    if (acquisition && acquisition.isReady) acquisition.isReady(() => say('READY'));
    else say('READY');
  });
});
