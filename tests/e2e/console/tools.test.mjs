// The tools page in Chromium against the real program, writing into a temporary home directory: Claude Code's
// settings previewed, written (the file on disk is what the page showed), written again unchanged and restored
// from its backup; its model slots and key variable read back after a reload, so that writing again keeps them;
// Codex without an access key (the warning, the placeholder key, the old wire API); a port change that waits for
// the restart. Gemini CLI's .env and settings and opencode's .jsonc written beside what the user had there.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { KEY, SCREENSHOT_DIR, settle, startStack } from './support.mjs';

const XSS = '<img src=x onerror=window.__xss=1>';
const ORIGINAL = JSON.stringify({ permissions: { allow: ['Bash(ls)'] }, env: { ANTHROPIC_DEFAULT_SONNET_MODEL: 'old-model' } }, null, 2);

let stack;
let home;

const put = (p, body) =>
  fetch(stack.url(p), {
    method: 'PUT',
    headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });

before(async () => {
  // The program finds the tools' files under CORVANE_HOME; the child process inherits it.
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-tools-home-'));
  process.env.CORVANE_HOME = home;
  fs.mkdirSync(path.join(home, '.claude'));
  fs.writeFileSync(path.join(home, '.claude', 'settings.json'), ORIGINAL);
  stack = await startStack({ config: { routes: [{ id: 'r-coder', name: 'coder', target: 'gpt-mock', enabled: true }] } });
  assert.equal((await put('/api/channels/ch-mock', { models: ['gpt-mock', XSS] })).status, 200);
});

after(async () => {
  await stack?.close();
  delete process.env.CORVANE_HOME;
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

const toolCard = (page, name) => page.locator('.tools-card', { has: page.getByRole('heading', { name }) });

test('Claude Code: preview, write, write again unchanged, restore the backup', async () => {
  const settings = path.join(home, '.claude', 'settings.json');
  const { page, watch } = await stack.open('/tools');
  await settle(page);

  // Summary: five tools, none pointing here yet, one alias route, the key set.
  const stats = page.locator('.stat-grid');
  await stats.getByText('0 / 5').waitFor();
  assert.match(await stats.innerText(), /别名路由\s*1/);
  assert.match(await stats.innerText(), /访问 Key\s*已设置/);

  const card = toolCard(page, 'Claude Code');
  await card.getByText('未指向本机中转').waitFor();
  assert.match(await card.locator('.tools-files').innerText(), /~\/\.claude\/settings\.json\s+\d+ B · 修改于 \d{4}-/);
  assert.equal(await toolCard(page, 'OpenClaw').locator('.tools-files').innerText(), '~/.openclaw/openclaw.json\n尚未创建');
  // The model the file names now is not offered by any channel: it stands in the typed field.
  assert.equal(await card.getByLabel('或输入模型名').inputValue(), 'old-model');
  // Alias routes come first in the picker, then the channels' models (the odd name as a plain option).
  const options = await card.getByLabel('主模型').locator('option').allTextContents();
  assert.deepEqual(options, ['coder → gpt-mock', 'gpt-mock', XSS]);

  await card.getByLabel('或输入模型名').fill('');
  await card.getByLabel('主模型').selectOption('gpt-mock');
  await card.getByLabel('固定渠道(可选)').selectOption('模拟渠道');
  await card.getByLabel('Opus 档').fill(XSS);
  await card.getByRole('radio', { name: 'ANTHROPIC_API_KEY' }).check();
  assert.equal(await card.locator('.tools-model-out').textContent(), 'gpt-mock@模拟渠道');

  await card.getByRole('button', { name: '预览' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: '预览 · Claude Code' }).waitFor();
  await dialog.getByText('更新', { exact: true }).waitFor();
  await dialog.getByText('只改写 env 里的接入键').waitFor();
  const previewed = await dialog.locator('.tools-plan-content').textContent();
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'tools-preview-light-1280.png') });
  await dialog.getByRole('button', { name: '返回修改' }).click();
  assert.equal(fs.readFileSync(settings, 'utf8'), ORIGINAL, 'a preview writes nothing');

  await card.getByRole('button', { name: '写入配置' }).click();
  await dialog.getByRole('heading', { name: '写入 Claude Code 配置' }).waitFor();
  await dialog.getByRole('button', { name: '确认写入' }).click();
  await card.getByText('已写入 1 个文件,原文件已备份').waitFor();
  await dialog.waitFor({ state: 'detached' });

  // On disk exactly what the preview showed; the other settings kept.
  const written = fs.readFileSync(settings, 'utf8');
  assert.equal(written.trim(), previewed.trim());
  const env = JSON.parse(written).env;
  assert.deepEqual(JSON.parse(written).permissions, { allow: ['Bash(ls)'] });
  assert.equal(env.ANTHROPIC_BASE_URL, stack.program.address);
  assert.equal(env.ANTHROPIC_API_KEY, KEY);
  assert.equal(env.ANTHROPIC_AUTH_TOKEN, undefined);
  assert.equal(env.ANTHROPIC_MODEL, 'gpt-mock@模拟渠道');
  assert.equal(env.ANTHROPIC_DEFAULT_OPUS_MODEL, XSS);
  assert.equal(env.ANTHROPIC_DEFAULT_SONNET_MODEL, 'gpt-mock@模拟渠道');
  assert.equal(env.CLAUDE_CODE_SUBAGENT_MODEL, 'gpt-mock@模拟渠道');

  // The card reads the new state back.
  await card.getByText('✓ 已指向本机中转').waitFor();
  assert.equal(await card.locator('.tools-current dd').nth(1).textContent(), 'gpt-mock@模拟渠道');
  await stats.getByText('1 / 5').waitFor();
  const backups = card.locator('.tools-backup');
  assert.equal(await backups.count(), 1);

  // Again with the same choices: nothing to write, no new backup.
  await card.getByRole('button', { name: '写入配置' }).click();
  await dialog.getByText('内容已一致', { exact: true }).waitFor();
  await dialog.getByText('所有文件内容已一致,无需写入').waitFor();
  await dialog.getByRole('button', { name: '确认写入' }).click();
  await card.getByText('内容已一致,没有写入文件').waitFor();
  assert.equal(fs.readFileSync(settings, 'utf8'), written);
  await settle(page);
  assert.equal(await backups.count(), 1);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await stack.screenshots(page, 'tools');

  // Restoring asks first; cancelling changes nothing.
  await card.getByText('最近备份 · 点击还原').waitFor();
  await backups.first().click();
  await dialog.getByRole('heading', { name: '还原备份?' }).waitFor();
  await dialog.getByText('settings.json').waitFor();
  await dialog.getByRole('button', { name: '取消' }).click();
  assert.equal(fs.readFileSync(settings, 'utf8'), written);
  await backups.first().click();
  await dialog.getByRole('button', { name: '还原备份' }).click();
  await card.getByText(/已从 .* 的备份还原 1 个文件/).waitFor();
  assert.equal(fs.readFileSync(settings, 'utf8'), ORIGINAL);
  await card.getByText('未指向本机中转').waitFor();

  assert.equal(await page.locator('img[src="x"]').count(), 0);
  watch.assertClean();
});

test('Claude Code: after a reload the page starts from the slots and the key variable the file holds', async () => {
  const settings = path.join(home, '.claude', 'settings.json');
  const { page, watch } = await stack.open('/tools');
  await settle(page);
  const card = toolCard(page, 'Claude Code');
  await card.getByLabel('或输入模型名').fill('');
  await card.getByLabel('主模型').selectOption('gpt-mock');
  const slots = { 'Opus 档': 'opus-x', 'Haiku 档': 'haiku-y', '子代理': 'sub-z' };
  for (const [label, value] of Object.entries(slots)) await card.getByLabel(label).fill(value);
  await card.getByRole('radio', { name: 'ANTHROPIC_API_KEY' }).check();
  await card.getByRole('button', { name: '写入配置' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: '确认写入' }).click();
  await card.getByText(/已写入 1 个文件/).waitFor();
  const written = fs.readFileSync(settings, 'utf8');
  const env = JSON.parse(written).env;
  assert.deepEqual([env.ANTHROPIC_DEFAULT_OPUS_MODEL, env.ANTHROPIC_DEFAULT_HAIKU_MODEL, env.CLAUDE_CODE_SUBAGENT_MODEL,
    env.ANTHROPIC_DEFAULT_SONNET_MODEL], ['opus-x', 'haiku-y', 'sub-z', 'gpt-mock']);

  // Reloaded: every slot as the file holds it (one equal to the main model stays "same as the main model").
  await page.reload();
  await settle(page);
  assert.equal(await card.getByLabel('主模型').inputValue(), 'gpt-mock');
  assert.equal(await card.getByLabel('或输入模型名').inputValue(), '');
  for (const [label, value] of Object.entries({ ...slots, 'Sonnet 档': '', 'Fable 档': '' })) {
    assert.equal(await card.getByLabel(label).inputValue(), value, label);
  }
  assert.equal(await card.getByRole('radio', { name: 'ANTHROPIC_API_KEY' }).isChecked(), true);

  // Writing again without touching anything changes nothing.
  await card.getByRole('button', { name: '写入配置' }).click();
  await dialog.getByText('所有文件内容已一致,无需写入').waitFor();
  await dialog.getByRole('button', { name: '确认写入' }).click();
  await card.getByText('内容已一致,没有写入文件').waitFor();
  assert.equal(fs.readFileSync(settings, 'utf8'), written);
  watch.assertClean();
});

test('Gemini CLI: its .env and settings written beside what was there, and the .env restored', async () => {
  const dir = path.join(home, '.gemini');
  const env = '# work\nGOOGLE_CLOUD_PROJECT=proj\nGEMINI_API_KEY=AIza-real\n';
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, '.env'), env);
  try {
    const { page, watch } = await stack.open('/tools');
    await settle(page);
    const card = toolCard(page, 'Gemini CLI');
    assert.match(await card.locator('.tools-files').innerText(), /~\/\.gemini\/\.env\s+\d+ B[^\n]*\n~\/\.gemini\/settings\.json\s+尚未创建/);
    await card.getByLabel('或输入模型名').fill('gemini-2.5-pro');
    await card.getByRole('button', { name: '写入配置' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('只在已信任的文件夹中读取此文件', { exact: false }).waitFor();
    assert.equal(await dialog.getByText('更新', { exact: true }).count(), 1);
    assert.equal(await dialog.getByText('新建', { exact: true }).count(), 1);
    await dialog.getByRole('button', { name: '确认写入' }).click();
    await card.getByText('已写入 2 个文件,原文件已备份').waitFor();

    assert.equal(fs.readFileSync(path.join(dir, '.env'), 'utf8'),
      `# work\nGOOGLE_CLOUD_PROJECT=proj\nGEMINI_API_KEY=${KEY}\nGOOGLE_GEMINI_BASE_URL=${stack.program.address}\n`);
    const settings = JSON.parse(fs.readFileSync(path.join(dir, 'settings.json'), 'utf8'));
    assert.deepEqual(settings, { model: { name: 'gemini-2.5-pro' }, security: { auth: { selectedType: 'gemini-api-key' } } });
    await card.getByText('✓ 已指向本机中转').waitFor();

    await card.locator('.tools-backup').first().click();
    await dialog.getByText('.env', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: '还原备份' }).click();
    await card.getByText(/已从 .* 的备份还原 1 个文件/).waitFor();
    assert.equal(fs.readFileSync(path.join(dir, '.env'), 'utf8'), env);
    await card.getByText('未指向本机中转').waitFor();
    watch.assertClean();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('opencode: the .jsonc file is the one written, and after a reload the page starts from its model', async () => {
  const dir = path.join(home, '.config', 'opencode');
  const jsonc = path.join(dir, 'opencode.jsonc');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(jsonc, '{\n  // mine\n  "theme": "tokyonight",\n}\n');
  try {
    const { page, watch } = await stack.open('/tools');
    await settle(page);
    const card = toolCard(page, 'opencode');
    assert.match(await card.locator('.tools-files').innerText(), /~\/\.config\/opencode\/opencode\.jsonc/);
    await card.getByLabel('或输入模型名').fill('');
    await card.getByLabel('主模型').selectOption('coder');
    await card.getByRole('button', { name: '预览' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('原文件含注释', { exact: false }).waitFor();
    await dialog.getByRole('button', { name: '返回修改' }).click();
    await card.getByRole('button', { name: '写入配置' }).click();
    await dialog.getByRole('button', { name: '确认写入' }).click();
    await card.getByText('已写入 1 个文件,原文件已备份').waitFor();
    assert.ok(!fs.existsSync(path.join(dir, 'opencode.json')));
    const written = JSON.parse(fs.readFileSync(jsonc, 'utf8'));
    assert.equal(written.theme, 'tokyonight');
    assert.equal(written.model, 'corvane/coder');
    assert.deepEqual(written.provider.corvane.options, { apiKey: KEY, baseURL: `${stack.program.address}/v1` });
    assert.deepEqual(Object.keys(written.provider.corvane.models).sort(), ['coder', 'gpt-mock', XSS].sort());
    await card.getByText('✓ 已指向本机中转').waitFor();

    // The file says corvane/coder; the page starts from coder, so writing again changes nothing.
    await page.reload();
    await settle(page);
    assert.equal(await card.getByLabel('主模型').inputValue(), 'coder');
    assert.equal(await card.getByLabel('或输入模型名').inputValue(), '');
    await card.getByRole('button', { name: '写入配置' }).click();
    await dialog.getByText('所有文件内容已一致,无需写入').waitFor();
    await dialog.getByRole('button', { name: '取消' }).click();
    watch.assertClean();
  } finally {
    fs.rmSync(path.join(home, '.config'), { recursive: true, force: true });
  }
});

test('without an access key: the warning, the placeholder key and the old Codex wire API', async () => {
  assert.equal((await put('/api/settings', { access_key: '' })).status, 200);
  try {
    const { page, watch } = await stack.open('/tools', { key: null });
    await settle(page);
    await page.getByRole('alert').filter({ hasText: '还没有设置访问 Key' }).waitFor();
    assert.match(await page.locator('.stat-grid').innerText(), /访问 Key\s*未设置/);

    const card = toolCard(page, 'Codex Desktop');
    assert.equal(await card.getByLabel('主模型').inputValue(), 'coder');
    await card.getByLabel(/wire_api/).selectOption('chat');
    await card.getByRole('button', { name: '写入配置' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('auth.json 写入的是占位 Key').waitFor();
    await dialog.getByText(/只适用于旧版 Codex/).waitFor();
    assert.equal(await dialog.getByText('新建', { exact: true }).count(), 2);
    await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'tools-codex-nokey-light-1280.png') });
    await dialog.getByRole('button', { name: '确认写入' }).click();
    await card.getByText('已写入 2 个文件,没有需要备份的原文件').waitFor();

    const toml = fs.readFileSync(path.join(home, '.codex', 'config.toml'), 'utf8');
    assert.match(toml, /^model = "coder"$/m);
    assert.match(toml, /^wire_api = "chat"$/m);
    assert.equal(JSON.parse(fs.readFileSync(path.join(home, '.codex', 'auth.json'), 'utf8')).OPENAI_API_KEY, 'corvane');
    await card.getByText('✓ 已指向本机中转').waitFor();
    await card.getByText('还没有备份:写入配置时会先备份被替换的文件').waitFor();
    watch.assertClean();
  } finally {
    // With no key the API is open: this puts the key back for whatever runs next.
    assert.equal((await put('/api/settings', { access_key: KEY })).status, 200);
  }
});

test('a port change waiting for the restart: the page says so and the tools keep the running address', async () => {
  const running = stack.program.address;
  const newPort = Number(new URL(running).port) + 1;
  assert.equal((await put('/api/settings', { port: newPort })).status, 200);
  try {
    const { page, watch } = await stack.open('/tools');
    await settle(page);
    const banner = page.getByRole('alert').filter({ hasText: '重启服务后才生效' });
    await banner.waitFor();
    assert.match(await banner.innerText(), new RegExp(`端口已改为 ${newPort}`));
    assert.match(await banner.innerText(), new RegExp(running.replace(/[.]/g, '\\.')));
    await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'tools-port-pending-light-1280.png') });
    const card = toolCard(page, 'Claude Code');
    await card.getByRole('button', { name: '预览' }).click();
    const content = await page.getByRole('dialog').locator('.tools-plan-content').textContent();
    assert.equal(JSON.parse(content).env.ANTHROPIC_BASE_URL, running);
    watch.assertClean();
  } finally {
    assert.equal((await put('/api/settings', { port: Number(new URL(running).port) })).status, 200);
  }
});

test('nothing clipped at 1280 and 900 px: the summary cards and a long main model in its select', async () => {
  const LONG = 'claude-sonnet-4-5-20250929-thinking';
  assert.equal((await put('/api/channels/ch-mock', { models: ['gpt-mock', XSS, LONG] })).status, 200);
  try {
    const { page, watch } = await stack.open('/tools');
    await settle(page);
    const select = toolCard(page, 'Claude Code').getByLabel('主模型');
    await select.selectOption(LONG);
    for (const width of [1280, 900]) {
      await page.setViewportSize({ width, height: 800 });
      // A select cuts its text without an ellipsis: the chosen name must fit beside the arrow.
      const fit = await select.evaluate((el) => {
        const cs = getComputedStyle(el);
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
        const arrow = 24;
        const need = ctx.measureText(el.selectedOptions[0].textContent).width + parseFloat(cs.paddingLeft) + arrow;
        return { need, have: el.clientWidth };
      });
      assert.ok(fit.need <= fit.have, `${width}: the main model needs ${fit.need} px, has ${fit.have}`);
      const cut = await page.locator('.stat-grid .stat > div').evaluateAll((els) =>
        els.filter((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1).map((el) => el.textContent),
      );
      assert.deepEqual(cut, [], `${width}: cut in the summary`);
    }
    watch.assertClean();
  } finally {
    assert.equal((await put('/api/channels/ch-mock', { models: ['gpt-mock', XSS] })).status, 200);
  }
});
