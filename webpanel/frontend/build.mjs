// Builds the page into the resource folder "qt-js-frontend": type check (tsc), then the bundles
// (esbuild): the runtime (Qt's web-channel client), the modules (the whole page) and the small
// main that starts it, each named with a hash of its content, and index.html that loads them by
// their "qrc:///qt-js-frontend/" addresses. Writes a .qrc of the folder beside it. Offline: the
// tools come from the folder that scripts/setup fills.
//   node build.mjs <tools folder> <qwebchannel.js> <output folder> <qrc file>
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, relative } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const [toolsDir, qwebchannelJs, outDir, qrcFile] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const modules = join(toolsDir, 'node_modules');

try {
  execFileSync(process.execPath, [join(modules, 'typescript', 'bin', 'tsc'), '-p', join(here, 'tsconfig.json')], {
    stdio: 'inherit',
  });
} catch {
  console.error('the page does not pass the type check');
  process.exit(1);
}
const esbuild = await import(pathToFileURL(join(modules, 'esbuild', 'lib', 'main.js')).href);

const hashed = (name, content) => {
  const hash = createHash('sha256').update(content).digest('hex').slice(0, 16);
  return name.replace(/\.(\w+)$/, `.${hash}.$1`);
};
const bundle = async (entry, globalName) => {
  const result = await esbuild.build({
    entryPoints: [join(here, 'src', entry)],
    bundle: true,
    format: 'iife',
    globalName,
    target: ['chrome100'],
    minify: true,
    legalComments: 'none',
    write: false,
  });
  return result.outputFiles[0].contents;
};

rmSync(outDir, { recursive: true, force: true });
mkdirSync(outDir, { recursive: true });
const files = [];
const emit = (name, content) => {
  writeFileSync(join(outDir, name), content);
  files.push(name);
  return name;
};

const runtime = emit(hashed('runtime.js', readFileSync(qwebchannelJs)), readFileSync(qwebchannelJs));
const moduleCode = await bundle('app.ts', 'kelvoPage');
const modulesName = emit(hashed('modules.js', moduleCode), moduleCode);
// The main bundle starts the page that the modules bundle defines.
const mainCode = Buffer.from(
  "(function(){var r=document.getElementById('app');if(r&&window.kelvoPage){window.kelvoPage.start(r)" +
    ".catch(function(e){console.error('start-up failed: '+e.message);});}})();\n",
);
const mainName = emit(hashed('main.js', mainCode), mainCode);
const css = readFileSync(join(here, 'src', 'style.css'));
const cssName = emit(hashed('style.css', css), css);

const base = 'qrc:///qt-js-frontend/';
emit(
  'index.html',
  `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Kelvo</title>
<link rel="stylesheet" href="${base}${cssName}">
</head>
<body>
<div id="app"></div>
<script src="${base}${runtime}"></script>
<script src="${base}${modulesName}"></script>
<script src="${base}${mainName}"></script>
</body>
</html>
`,
);

const entries = files.map((name) => `    <file alias="${name}">${relative(dirname(qrcFile), join(outDir, name))}</file>`);
writeFileSync(
  qrcFile,
  `<!DOCTYPE RCC><RCC version="1.0">\n  <qresource prefix="/qt-js-frontend">\n${entries.join('\n')}\n  </qresource>\n</RCC>\n`,
);
console.log(`page built into ${outDir}: ${files.map((name) => basename(name)).join(', ')}`);
