// The bundle step: module syntax removal and the built-in packs it writes into the core.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stripModuleSyntax, stampBuiltinPacks, builtinPack } from '../../tools/bundle.mjs';

test('imports over several lines and export keywords are removed, anything else is refused', () => {
  const source = "import {\n  a,\n  b,\n} from '../dist/core.js';\nexport function f() {}\nexport const C = 1;\nconst d = 2;\n";
  assert.equal(stripModuleSyntax(source, 'x.js'), 'function f() {}\nconst C = 1;\nconst d = 2;\n');
  assert.throws(() => stripModuleSyntax('const a = 1;\nexport default a;\n', 'x.js'), /x\.js:2: module syntax/);
});

test('the built-in packs round-trip texts with quotes, backslashes and line breaks', () => {
  const texts = {
    plain: '本地节点',
    single: "run 'systemctl start'",
    both: `it's "quoted"`,
    backslash: 'C:\\quenra\\',
    lines: 'one\ntwo\r\u2028three',
    'not-an-identifier': 'x',
  };
  const core = 'const a = 1;\nexport const BUILTIN_I18N = {\n  old: {},\n};\nconst b = 2;\n';
  const stamped = stampBuiltinPacks(core, { zh: { app: texts } });
  assert.match(stamped, /^const a = 1;\nexport const BUILTIN_I18N = \{\n {2}zh: \{\n {4}app: \{\n/);
  assert.ok(stamped.endsWith('\n};\nconst b = 2;\n'));
  const packs = new Function(`${stamped.replace('export const', 'const')}\nreturn BUILTIN_I18N;`)();
  assert.deepEqual(packs, { zh: { app: texts } });
  assert.throws(() => stampBuiltinPacks('const nothing = 1;\n', {}), /no "export const BUILTIN_I18N/);
});

test('texts only the language files carry stay out of the built-in pack', () => {
  const pack = { chat: { title: 'T', login_title: 'L', onion_route: 'O' }, app: { login_title: 'kept' } };
  assert.deepEqual(builtinPack(pack), { chat: { title: 'T' }, app: { login_title: 'kept' } });
});
