// The page's side of the web-channel tests, under node.
//   node peer.js <qwebchannel.js> call <url>   Qt's client: lists the objects, calls slots of "tester"
//   node peer.js <qwebchannel.js> raw          raw sockets driven by lines on stdin:
//                                              "open <i> <url>", "send <i> <text>", "close <i>", "exit"
// Everything it sees is one line on stdout.
'use strict';
const WebSocket = require('ws');
const readline = require('readline');

const [, , qwebchannelPath, mode, url] = process.argv;
const say = (text) => process.stdout.write(text + '\n');

if (mode === 'call') {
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
      const tester = channel.objects.tester;
      tester.add(2, 3, (sum) => {
        say('RESULT add ' + JSON.stringify(sum));
        tester.failing((neutral) => {
          say('RESULT failing ' + JSON.stringify(neutral));
          tester.add(4, 5, (after) => {
            say('RESULT add ' + JSON.stringify(after));
            socket.close();
          });
        });
      });
    });
  });
} else if (mode === 'raw') {
  const sockets = new Map();
  const input = readline.createInterface({ input: process.stdin });
  input.on('line', (line) => {
    const [command, index, ...rest] = line.split(' ');
    const text = rest.join(' ');
    if (command === 'open') {
      const socket = new WebSocket(text);
      sockets.set(index, socket);
      socket.on('open', () => say('OPEN ' + index));
      socket.on('message', (data) => say('FRAME ' + index + ' ' + JSON.stringify(data.toString('utf8'))));
      socket.on('error', (error) => say('ERROR ' + index + ' ' + error.message));
      socket.on('close', (code) => say('CLOSED ' + index + ' ' + code));
    } else if (command === 'send') {
      sockets.get(index).send(text);
      say('SENT ' + index);
    } else if (command === 'close') {
      sockets.get(index).close();
    } else if (command === 'exit') {
      process.exit(0);
    }
  });
  input.on('close', () => process.exit(0));
} else {
  say('ERROR unknown mode ' + mode);
  process.exit(2);
}
