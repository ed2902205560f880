// The channels page in Chromium against the real program: a failing channel found by the status filter; a
// channel added through the form, tested, its models fetched, edited, switched off and on (and rolled back when
// the save fails), deleted with the alias routes pinned to it named; the empty state once no channel is left.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import OpenAI from 'openai';

import { KEY, SCREENSHOT_DIR, axeViolations, settle, startStack } from './support.mjs';

const XSS = '<img src=x onerror=window.__xss=1>';

// An open dialog by its title.
const dialog = (page, title) => page.locator('dialog[open]', { has: page.locator('.dialog-title', { hasText: title }) });

let stack;
let models; // the channel's own models endpoint; everything else goes on to the mock's echo channel

// A channel in front of the mock upstream's echo channel: `answer` may answer a request itself (true when it did),
// everything else goes on to the echo channel.
function startFrontChannel(echoBase, answer) {
  const server = http.createServer((req, res) => {
    if (answer(req, res)) return;
    const target = new URL(echoBase + req.url);
    const fwd = http.request(target, { method: req.method, headers: { ...req.headers, host: target.host } }, (up) => {
      res.writeHead(up.statusCode, up.headers);
      up.pipe(res);
    });
    fwd.on('error', () => res.destroy());
    req.pipe(fwd);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
      }),
    ),
  );
}

// A channel whose GET /v1/models lists three names (one already declared, one that looks like HTML).
function startModelsChannel(echoBase) {
  return startFrontChannel(echoBase, (req, res) => {
    if (req.method !== 'GET' || !req.url.startsWith('/v1/models')) return false;
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ object: 'list', data: [{ id: 'gpt-fetched' }, { id: XSS }, { id: 'GPT-E2E' }] }));
    return true;
  });
}

// A channel that refuses one key as a provider refuses a revoked one.
function startKeyedChannel(echoBase, refused) {
  return startFrontChannel(echoBase, (req, res) => {
    if (req.headers.authorization !== `Bearer ${refused}`) return false;
    res.writeHead(401, { 'Content-Type': 'application/json' });
    res.end('{"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}}');
    return true;
  });
}

// One state of a dialog, as the user sees it (the stack's screenshots reload the page, which closes dialogs).
async function shot(page, name) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`) });
}

const listChannels = async () =>
  (await (await fetch(stack.url('/api/channels'), { headers: { Authorization: `Bearer ${KEY}` } })).json()).channels;
const stored = (name) => stack.program.config().channels.find((c) => c.name === name);
const row = (page, name) => page.locator('tbody tr', { has: page.locator('.channels-title', { hasText: name }) });
// The line under a channel's row that lists its key pool.
const poolLine = (page, name) => row(page, name).locator('xpath=following-sibling::tr[1][contains(@class, "table-row-extra")]');

before(async () => {
  stack = await startStack();
  const put = await fetch(stack.url('/api/channels'), {
    method: 'POST',
    headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: '故障渠道', base_url: stack.upstream.base('fail'), api_key: 'sk-fail-0123456789', models: ['gpt-broken'], priority: 20 }),
  });
  assert.equal(put.status, 200);
  models = await startModelsChannel(stack.upstream.base('echo'));
});

after(async () => {
  await models?.close();
  await stack?.close();
});

test('a failing channel shows its consecutive failures and the status filter finds it', async () => {
  const client = new OpenAI({ baseURL: stack.url('/v1'), apiKey: KEY, maxRetries: 0 });
  await assert.rejects(client.chat.completions.create({ model: 'gpt-broken', messages: [{ role: 'user', content: 'x' }] }));
  const { page, watch } = await stack.open('/channels?status=tripped');
  await settle(page);
  const failing = row(page, '故障渠道');
  await failing.getByText(/^连续失败 \d+ 次$/).waitFor();
  assert.equal(await page.locator('tbody tr').count(), 1);
  assert.equal(await page.getByLabel(/^状态/).inputValue(), 'tripped');
  watch.assertClean();

  const id = stack.program.config().channels.find((c) => c.name === '故障渠道').id;
  const del = await fetch(stack.url(`/api/channels/${id}`), { method: 'DELETE', headers: { Authorization: `Bearer ${KEY}` } });
  assert.equal(del.status, 200);
});

test('a channel from the form to its deletion', async () => {
  const { page, watch } = await stack.open('/channels', { allow: [/\/api\/channels\/[^/]+$/] });
  await settle(page);
  await row(page, '模拟渠道').waitFor();

  // The form: the required fields are checked next to them, nothing is sent.
  await page.getByRole('button', { name: '添加渠道' }).click();
  const form = dialog(page, '添加渠道');
  await form.getByRole('button', { name: '保存渠道' }).click();
  assert.equal(await form.getByText('名称和 Base URL 必填').count(), 2);
  await form.getByLabel(/^名称/).fill('测试渠道');
  await form.getByLabel(/^Base URL/).fill(models.base);
  await form.getByLabel(/^API Key/).fill('sk-e2e-0123456789');
  await form.getByLabel(/^优先级/).fill('5');
  await form.getByLabel(/^推理参数/).selectOption('reasoning_effort');
  await form.getByLabel(/^模型/).fill('gpt-e2e, gpt-extra\ngpt-e2e');
  await form.getByLabel(/^备注/).fill('e2e 备注');
  await form.getByLabel(/仅支持 Chat Completions/).check();
  await shot(page, 'channels-form');
  await form.getByRole('button', { name: '保存渠道' }).click();
  await form.waitFor({ state: 'detached' });
  const mine = row(page, '测试渠道');
  await mine.waitFor();
  const saved = stored('测试渠道');
  assert.deepEqual(
    { base_url: saved.base_url, api_key: saved.api_key, priority: saved.priority, models: saved.models, reasoning_param: saved.reasoning_param, responses_api: saved.responses_api, note: saved.note },
    { base_url: models.base, api_key: 'sk-e2e-0123456789', priority: 5, models: ['gpt-e2e', 'gpt-extra'], reasoning_param: 'reasoning_effort', responses_api: 'chat', note: 'e2e 备注' },
  );
  await mine.getByText('Responses → Chat').waitFor();
  // Priority 5 sorts it before the mock channel (priority 10).
  assert.match(await page.locator('tbody tr').first().textContent(), /测试渠道/);

  // Test: the prompt goes through the channel and its echo comes back.
  await mine.getByRole('button', { name: '测试' }).click();
  const tester = dialog(page, '测试渠道 · 测试渠道');
  assert.equal(await tester.getByLabel(/^模型/).inputValue(), 'gpt-e2e');
  await tester.getByLabel(/^提示词/).fill('你好 e2e');
  await tester.getByRole('button', { name: '发送测试' }).click();
  await tester.getByText('测试成功').waitFor();
  assert.equal(await tester.locator('.channels-reply-text').textContent(), '你好 e2e');
  await tester.getByText('HTTP 200').waitFor();
  await shot(page, 'channels-test');
  await tester.getByRole('button', { name: '关闭', exact: true }).first().click();

  // Fetch models: three returned, two of them new; the merged list is saved and the HTML-like name is text.
  await mine.getByRole('button', { name: '拉取模型' }).click();
  await page.getByText('「测试渠道」拉取到 3 个模型,新增 2 个').waitFor();
  assert.deepEqual(stored('测试渠道').models, ['gpt-fetched', XSS, 'GPT-E2E', 'gpt-extra']);
  await mine.getByText(XSS).waitFor();
  assert.equal(await page.locator('tbody img').count(), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);

  // The search matches models too, and stays in the URL.
  await page.getByRole('searchbox').fill('fetched');
  await page.waitForFunction(() => document.querySelectorAll('tbody tr').length === 1);
  assert.equal(new URL(page.url()).searchParams.get('q'), 'fetched');
  await page.getByRole('searchbox').fill('');

  // Edit: a new name; the stored key, shown as its mask and left in place, stays.
  await mine.getByRole('button', { name: '编辑' }).click();
  const editor = dialog(page, '编辑渠道 · 测试渠道');
  const listed = (await listChannels()).find((c) => c.name === '测试渠道');
  assert.notEqual(listed.key_mask, 'sk-e2e-0123456789');
  assert.equal(await editor.getByLabel(/^API Key/).inputValue(), listed.key_mask);
  await editor.getByLabel(/^名称/).fill('测试渠道二');
  await editor.getByRole('button', { name: '保存渠道' }).click();
  await editor.waitFor({ state: 'detached' });
  const renamed = row(page, '测试渠道二');
  await renamed.waitFor();
  assert.equal(stored('测试渠道二').api_key, 'sk-e2e-0123456789');

  // Off and on again; the note survives both saves.
  const toggle = renamed.getByRole('switch');
  // The visible track is what a user clicks (the checkbox lies under it).
  const flip = () => renamed.locator('.switch').click();
  await flip();
  await page.getByText('已停用「测试渠道二」').waitFor();
  assert.equal(stored('测试渠道二').enabled, false);
  await flip();
  await page.getByText('已启用「测试渠道二」').waitFor();
  assert.equal(stored('测试渠道二').enabled, true);
  assert.equal(stored('测试渠道二').note, 'e2e 备注');

  // A save that fails puts the switch back.
  const id = stored('测试渠道二').id;
  await page.route(`**/api/channels/${id}`, (route) =>
    route.request().method() === 'PUT'
      ? route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":{"message":"保存失败: disk full"}}' })
      : route.fallback(),
  );
  await flip();
  await page.getByText('「测试渠道二」未能停用:保存失败: disk full').waitFor();
  assert.equal(await toggle.isChecked(), true);
  await page.unroute(`**/api/channels/${id}`);

  await stack.screenshots(page, 'channels');

  // Delete: the confirmation names the alias pinned to the channel.
  const route = await fetch(stack.url('/api/routes'), {
    method: 'POST',
    headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: 'e2e-pinned', target: 'gpt-fetched', channel_id: id }),
  });
  assert.equal(route.status, 200);
  await renamed.getByRole('button', { name: '删除' }).click();
  const confirm = dialog(page, '删除渠道 · 测试渠道二');
  await confirm.getByText('e2e-pinned').waitFor();
  await shot(page, 'channels-delete');
  await confirm.getByRole('button', { name: '删除渠道' }).click();
  await renamed.waitFor({ state: 'detached' });
  assert.equal(stored('测试渠道二'), undefined);

  // The last channel gone: the empty state offers the form.
  await row(page, '模拟渠道').getByRole('button', { name: '删除' }).click();
  await dialog(page, '删除渠道 · 模拟渠道').getByRole('button', { name: '删除渠道' }).click();
  await page.getByText('还没有渠道 · 添加第一个渠道').waitFor();
  await page.getByRole('button', { name: '添加渠道' }).click();
  await dialog(page, '添加渠道').waitFor();
  await page.keyboard.press('Escape');
  await stack.screenshots(page, 'channels-empty');
  watch.assertClean();
});

test('the channel test shows the reply as text, the raw answer folded; a channel without models asks for one', async () => {
  const made = await fetch(stack.url('/api/channels'), {
    method: 'POST',
    headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: '无模型渠道', base_url: stack.upstream.base('echo'), api_key: 'sk-none-0123456789', priority: 30 }),
  });
  assert.equal(made.status, 200);
  const { page, watch } = await stack.open('/channels');
  await settle(page);
  await row(page, '无模型渠道').getByRole('button', { name: '测试' }).click();
  const tester = dialog(page, '测试渠道 · 无模型渠道');
  const model = tester.getByLabel(/^模型/);
  assert.equal(await model.inputValue(), '');
  await tester.getByText('渠道没有列出模型:填写要测试的模型名').waitFor();

  // Sent without a model: the field says what is missing, and nothing reaches the channel.
  const before = stack.upstream.seen.length;
  await tester.getByRole('button', { name: '发送测试' }).click();
  await tester.getByRole('alert').filter({ hasText: '渠道没有列出模型,请填写要测试的模型' }).waitFor();
  assert.equal(await model.getAttribute('aria-invalid'), 'true');
  assert.equal(stack.upstream.seen.length, before);

  // A reply long enough that the raw answer is cut: its text is still shown whole, the raw answer folded.
  const prompt = `plain reply ${'长'.repeat(200)} end`;
  await model.fill('gpt-typed');
  await tester.getByLabel(/^提示词/).fill(prompt);
  await tester.getByRole('button', { name: '发送测试' }).click();
  await tester.getByText('测试成功').waitFor();
  assert.equal(await tester.locator('.channels-reply-text').textContent(), prompt);
  const raw = tester.locator('details');
  assert.equal(await raw.evaluate((d) => d.open), false);
  await raw.locator('summary').click();
  assert.match(await raw.locator('pre').textContent(), /^\{.*…$/s);
  const sent = stack.upstream.seen.at(-1);
  assert.equal(sent.body.model, 'gpt-typed');
  await shot(page, 'channels-test-text');
  watch.assertClean();

  const id = stored('无模型渠道').id;
  const del = await fetch(stack.url(`/api/channels/${id}`), { method: 'DELETE', headers: { Authorization: `Bearer ${KEY}` } });
  assert.equal(del.status, 200);
});

test('a pool of three keys: added in the form, its masks kept by an unchanged save, a refused key marked, edited', async () => {
  const KEYS = ['sk-pool-first-01234561', 'sk-pool-second-01234562', 'sk-pool-third-01234563'];
  const keyed = await startKeyedChannel(stack.upstream.base('echo'), KEYS[1]);
  try {
    const { page, watch } = await stack.open('/channels', { allow: [/\/api\/channels\/[^/]+\/test$/] });
    await settle(page);
    await page.getByRole('button', { name: '添加渠道' }).click();
    const form = dialog(page, '添加渠道');
    await form.getByLabel(/^名称/).fill('密钥池渠道');
    await form.getByLabel(/^Base URL/).fill(keyed.base);
    // Blank lines and a key written twice are dropped.
    await form.getByLabel(/^API Key/).fill(`${KEYS[0]}\n\n  ${KEYS[1]}\n${KEYS[2]}\n${KEYS[0]}\n`);
    await form.getByLabel(/^模型/).fill('gpt-pool');
    await form.getByLabel(/^权重/).fill('0');
    await form.getByRole('button', { name: '保存渠道' }).click();
    await form.getByText('请输入不小于 1 的整数').waitFor();
    await form.getByLabel(/^权重/).fill('3');
    await form.getByRole('button', { name: '保存渠道' }).click();
    await form.waitFor({ state: 'detached' });
    const pooled = row(page, '密钥池渠道');
    await pooled.waitFor();
    const pool = poolLine(page, '密钥池渠道');

    const channel = async () => (await listChannels()).find((c) => c.name === '密钥池渠道');
    const made = await channel();
    assert.equal(made.weight, 3);
    const masks = made.keys.map((k) => k.mask);
    assert.equal(masks.length, 3);
    masks.forEach((m, i) => assert.ok(!m.includes(KEYS[i]) && m.includes('****'), `mask ${m}`));
    // More than one key: the list shows each by its mask, and the weight under the priority.
    await pool.locator('.channels-key').nth(2).waitFor();
    assert.deepEqual(await pool.locator('.channels-key-mask').allTextContents(), masks);
    await pooled.getByText('权重 3').waitFor();

    // The test tries every key and gives each its line; the refused one says why.
    await pooled.getByRole('button', { name: '测试' }).click();
    const tester = dialog(page, '测试渠道 · 密钥池渠道');
    await tester.getByRole('button', { name: '发送测试' }).click();
    const results = tester.getByRole('table', { name: '各 Key 的测试结果' }).locator('tbody tr');
    await results.nth(2).waitFor();
    const lines = (await results.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
    assert.match(lines[0], new RegExp(`^${escape(masks[0])} 可用 200 `));
    assert.match(lines[1], new RegExp(`^${escape(masks[1])} 失败.* 401 `));
    assert.match(lines[2], new RegExp(`^${escape(masks[2])} 可用 200 `));
    await tester.getByText('1 / 3 个失败').waitFor();
    assert.deepEqual(await axeViolations(page), []);
    await shot(page, 'channels-test-keys');
    await page.keyboard.press('Escape');

    // Calls through the relay meet the refused key: it is marked, and the list tells it apart from the others.
    const client = new OpenAI({ baseURL: stack.url('/v1'), apiKey: KEY, maxRetries: 0 });
    for (let i = 0; i < 4; i++) {
      await client.chat.completions.create({ model: 'gpt-pool', messages: [{ role: 'user', content: `轮换 ${i}` }] }).catch(() => {});
    }
    assert.equal((await channel()).keys[1].state, 'bad');
    await page.reload();
    await settle(page);
    const states = pool.locator('.channels-key-state');
    assert.equal(await states.nth(0).innerText(), '正常');
    assert.match(await states.nth(1).innerText(), /^已失效/);
    assert.equal(await states.nth(2).innerText(), '正常');
    const today = (await channel()).keys.map((k) => `今日 ${k.calls_today ?? 0} 次`);
    assert.deepEqual(await pool.locator('.channels-key-calls').allTextContents(), today);
    // At 900 px the pool stays inside the table, the table does not scroll sideways, and the row's actions show.
    await page.setViewportSize({ width: 900, height: 800 });
    const fits = await pool.evaluate((el) => {
      const wrap = el.closest('.table-wrap');
      const right = wrap.getBoundingClientRect().right;
      const inside = [...el.querySelectorAll('.channels-key > *')].every((c) => c.getBoundingClientRect().right <= right + 0.5);
      return { inside, scrolls: wrap.scrollWidth > wrap.clientWidth };
    });
    assert.deepEqual(fits, { inside: true, scrolls: false });
    assert.ok(await pooled.getByRole('button', { name: '删除' }).isVisible());
    await shot(page, 'channels-pool-900');
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.deepEqual(await axeViolations(page), []);

    // Saved again unchanged: the masks go back and the stored keys stay; calls still carry the real keys.
    await pooled.getByRole('button', { name: '编辑' }).click();
    const editor = dialog(page, '编辑渠道 · 密钥池渠道');
    const field = editor.getByLabel(/^API Key/);
    assert.equal(await field.inputValue(), masks.join('\n'));
    assert.equal(await editor.getByLabel(/^权重/).inputValue(), '3');
    await editor.getByRole('button', { name: '保存渠道' }).click();
    await editor.waitFor({ state: 'detached' });
    assert.deepEqual((await channel()).keys.map((k) => k.mask), masks);
    const seenBefore = stack.upstream.seen.length;
    const answer = await client.chat.completions.create({ model: 'gpt-pool', messages: [{ role: 'user', content: '保存之后' }] });
    assert.equal(answer.choices[0].message.content, '保存之后');
    const sent = stack.upstream.seen.slice(seenBefore).map((r) => r.headers.authorization);
    assert.ok(sent.length > 0 && sent.every((h) => KEYS.map((k) => `Bearer ${k}`).includes(h)), sent.join(', '));

    // A masked line the pool does not hold cannot be kept: the field says so and nothing is sent.
    await pooled.getByRole('button', { name: '编辑' }).click();
    const puts = [];
    page.on('request', (r) => r.method() === 'PUT' && puts.push(r.url()));
    await field.fill([masks[0], 'sk-nope****nope', masks[2]].join('\n'));
    await editor.getByRole('button', { name: '保存渠道' }).click();
    await editor.getByText('「sk-nope****nope」不是已保存的 Key:请粘贴完整的 Key,或删去这一行').waitFor();
    assert.equal(await field.getAttribute('aria-invalid'), 'true');
    assert.deepEqual(puts, []);
    // The refused key dropped, a new one added after the two kept.
    await field.fill([masks[0], masks[2], 'sk-pool-fourth-01234564'].join('\n'));
    await editor.getByRole('button', { name: '保存渠道' }).click();
    await editor.waitFor({ state: 'detached' });
    const now = (await channel()).keys;
    assert.deepEqual(now.slice(0, 2).map((k) => k.mask), [masks[0], masks[2]]);
    assert.equal(now.length, 3);
    assert.ok(!masks.includes(now[2].mask) && now.every((k) => k.state === 'ok'));
    assert.deepEqual(stored('密钥池渠道').api_keys, [KEYS[0], KEYS[2], 'sk-pool-fourth-01234564']);
    watch.assertClean();

    const del = await fetch(stack.url(`/api/channels/${made.id}`), { method: 'DELETE', headers: { Authorization: `Bearer ${KEY}` } });
    assert.equal(del.status, 200);
  } finally {
    await keyed.close();
  }
});

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

test('keys that show the same mask all survive a save of the form left unchanged', async () => {
  // Keys this short all show as "****"; longer ones can share their first and last characters.
  const KEYS = ['k-one', 'k-two', 'k-three'];
  const made = await fetch(stack.url('/api/channels'), {
    method: 'POST',
    headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: '同掩码渠道', base_url: stack.upstream.base('echo'), api_keys: KEYS, models: ['gpt-same'] }),
  });
  assert.equal(made.status, 200);
  assert.deepEqual(stored('同掩码渠道').api_keys, KEYS);
  const masks = (await listChannels()).find((c) => c.name === '同掩码渠道').keys.map((k) => k.mask);
  assert.equal(new Set(masks).size, 1);

  const { page, watch } = await stack.open('/channels');
  await settle(page);
  await row(page, '同掩码渠道').getByRole('button', { name: '编辑' }).click();
  const editor = dialog(page, '编辑渠道 · 同掩码渠道');
  assert.equal(await editor.getByLabel(/^API Key/).inputValue(), masks.join('\n'));
  // Which of the lines is which cannot be told: the form says how to remove one of them.
  await editor.getByText(/掩码相同,删去其中一行时无法确定删的是哪一个/).waitFor();
  await editor.getByRole('button', { name: '保存渠道' }).click();
  await editor.waitFor({ state: 'detached' });
  await page.getByText('已保存渠道「同掩码渠道」').waitFor();
  assert.deepEqual(stored('同掩码渠道').api_keys, KEYS);
  watch.assertClean();

  const del = await fetch(stack.url(`/api/channels/${stored('同掩码渠道').id}`), { method: 'DELETE', headers: { Authorization: `Bearer ${KEY}` } });
  assert.equal(del.status, 200);
});
