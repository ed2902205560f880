// The verify page in Chromium against the real program: the pairs that SDK calls leave behind, a probe run started
// from the table and followed to its end, its record in the history, a reset; the settings; and the history's newest
// run shown when the progress cannot be read. The mock channel echoes the questions, so the scores are low.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import OpenAI from 'openai';

import { KEY, SCREENSHOT_DIR, axeViolations, settle, startStack } from './support.mjs';

const XSS = '<img src=x onerror=window.__xss=1>';

let stack;

before(async () => {
  stack = await startStack();
  const res = await fetch(stack.url('/api/channels/ch-mock'), {
    method: 'PUT',
    headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ models: ['gpt-mock', XSS] }),
  });
  assert.equal(res.status, 200);
  const client = new OpenAI({ baseURL: stack.url('/v1'), apiKey: KEY, maxRetries: 0 });
  for (const model of ['gpt-mock', 'gpt-mock', 'gpt-mock', XSS]) {
    await client.chat.completions.create({ model, messages: [{ role: 'user', content: `a question for ${model}` }] });
  }
});

after(async () => {
  await stack?.close();
});

const pairRow = (page, model) => page.getByRole('table', { name: '渠道 × 模型验真状态' }).getByRole('row').filter({ hasText: model });
const switchFor = (page, name) => page.locator('label.switch', { hasText: name });

test('pairs from calls, a probe from the 检测 button, its record in the history, a reset', async () => {
  const { page, watch } = await stack.open('/verify');
  await settle(page);

  const stats = page.locator('.stat-grid');
  assert.match(await stats.innerText(), /已采集样本\s*4/);
  assert.match(await stats.innerText(), /被动采集 · 探针关闭/);

  const row = pairRow(page, 'gpt-mock');
  assert.match(await row.innerText(), /模拟渠道\s*gpt-mock\s*采集中\s*已采集 3\/8 个样本[^\n]*\s*3\s*gpt-mock ×3/);
  assert.equal(await row.getByText('未检测').count(), 1);
  // No probe can be started while probes are off.
  assert.equal(await page.getByRole('button', { name: /^检测/ }).count(), 0);
  // A model name that looks like HTML is text.
  const odd = pairRow(page, XSS);
  assert.equal(await odd.locator('.verify-pair-model').textContent(), XSS);

  await switchFor(page, '校准探针').click();
  await page.locator('.toast', { hasText: '验真设置已保存' }).waitFor();
  await stats.getByText('被动采集 · 手动探针').waitFor();
  assert.equal(stack.program.config().verify.probe_on, true);

  await row.getByRole('button', { name: /^检测/ }).click();
  const bar = page.getByRole('progressbar', { name: '探针检测进度' });
  await bar.waitFor();
  assert.match(await page.locator('.verify-progress').innerText(), /正在检测 模拟渠道 \/ gpt-mock/);
  // The other pairs cannot start a second run meanwhile.
  assert.equal(await odd.getByRole('button', { name: /^检测/ }).isDisabled(), true);

  // Done: the bar goes and the run opens.
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: '探针记录 · gpt-mock' }).waitFor({ timeout: 30000 });
  await bar.waitFor({ state: 'detached' });
  await dialog.getByText('模拟渠道', { exact: true }).waitFor();
  await dialog.getByText(/判定规则/).waitFor();
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'verify-probe-run-light-1280.png') });
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  // The table has the score; the history has the run, and opens it again.
  await row.locator('.verify-score').waitFor();
  // The echoed questions fail: the pair is suspect, the reason stands beside the status, and the alert list agrees.
  const state = await (await fetch(stack.url('/api/verify/status'), { headers: { Authorization: `Bearer ${KEY}` } })).json();
  const pair = state.keys.find((k) => k.model === 'gpt-mock');
  assert.ok(pair.probe_score < 50, `the echo channel scored ${pair.probe_score}`);
  await row.getByText('可疑').waitFor();
  const reason = `最近一次探针 ${pair.probe_pass}/${pair.probe_total} 道题通过(${Math.round(pair.probe_score)} 分),低于 50 分`;
  assert.equal(pair.status_reason, reason);
  assert.equal(await row.locator('.verify-status-reason').textContent(), reason);

  // Suspect pairs are demoted unless the user only wants them flagged: the badge follows the setting here and on
  // the channels page, and the choice outlives a reload.
  const status = async () => (await fetch(stack.url('/api/verify/status'), { headers: { Authorization: `Bearer ${KEY}` } })).json();
  const channelsPage = (await stack.open('/channels')).page;
  const suspectBadge = channelsPage.locator('tbody tr', { hasText: '模拟渠道' }).locator('.channels-suspect');
  const demote = page.getByRole('group', { name: '可疑渠道' });
  assert.equal(state.demote_suspect, true);
  assert.equal(pair.demoted, true);
  assert.equal(await demote.getByLabel('降级').isChecked(), true);
  await row.getByText('已降级').waitFor();
  await settle(channelsPage);
  assert.deepEqual(await suspectBadge.allTextContents(), ['可疑: gpt-mock已降级']);
  for (const [choice, on] of [['仅提示', false], ['降级', true]]) {
    await demote.getByLabel(choice).check();
    await page.locator('.toast', { hasText: '验真设置已保存' }).last().waitFor();
    await page.waitForFunction((want) => document.querySelectorAll('.verify-demoted').length === want, on ? 1 : 0);
    const now = await status();
    assert.deepEqual([now.demote_suspect, !!now.keys.find((k) => k.model === 'gpt-mock').demoted], [on, on]);
    await page.reload();
    await settle(page);
    assert.equal(await demote.getByLabel(choice).isChecked(), true);
    await channelsPage.reload();
    await settle(channelsPage);
    assert.deepEqual(await suspectBadge.allTextContents(), [on ? '可疑: gpt-mock已降级' : '可疑: gpt-mock']);
  }
  await channelsPage.context().close();
  assert.deepEqual(await axeViolations(page), []);

  const alerts = page.locator('.card', { has: page.getByRole('heading', { name: '最近告警' }) });
  await alerts.getByText(/^探针得分过低:/).waitFor();
  assert.equal(await alerts.getByText('最近没有告警').count(), 0);
  const history = page.getByRole('table', { name: '探针历史' });
  const runRow = history.getByRole('row').filter({ hasText: 'gpt-mock' });
  await runRow.waitFor();
  assert.match(await runRow.innerText(), /手动/);
  await stack.screenshots(page, 'verify');
  await runRow.click();
  await dialog.getByRole('heading', { name: '探针记录 · gpt-mock' }).waitFor();
  await dialog.getByRole('button', { name: '关闭' }).click();

  // Reset asks first, naming the pair; afterwards the pair starts over.
  await row.getByRole('button', { name: /^重置/ }).click();
  await dialog.getByRole('heading', { name: '重置验真数据?' }).waitFor();
  assert.match(await dialog.innerText(), /模拟渠道 \/ gpt-mock 的 3 个样本/);
  await dialog.getByRole('button', { name: '重置', exact: true }).click();
  await page.locator('.toast', { hasText: '已重置 模拟渠道 / gpt-mock' }).waitFor();
  await row.getByText('未检测').waitFor();
  assert.match(await row.innerText(), /采集中\s*已采集 0\/8 个样本[^\n]*\s*0/);

  assert.equal(await page.locator('img[src="x"]').count(), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  watch.assertClean();
});

test('settings: the interval checked on the page and saved; unreadable progress shows the newest run', async () => {
  const poll = /\/api\/verify\/probe\/p/;
  const { page, watch } = await stack.open('/verify?status=collecting', { allow: [poll] });
  await settle(page);
  // The status filter comes from the URL.
  assert.equal(await page.getByLabel('状态').inputValue(), 'collecting');

  const minutes = page.getByLabel('自动探针间隔(分钟)');
  await minutes.fill('abc');
  await page.getByRole('button', { name: '保存间隔' }).click();
  await page.getByText('请输入 0 到 525600 之间的整数分钟数').waitFor();
  assert.equal(await minutes.getAttribute('aria-invalid'), 'true');
  await minutes.fill('30');
  await minutes.press('Enter');
  await page.locator('.stat-grid').getByText('被动采集 · 每 30 分钟探针').waitFor();
  await page.locator('.toast', { hasText: '验真设置已保存' }).waitFor();
  assert.equal(stack.program.config().verify.probe_min, 30);

  // Every progress poll fails: after three the newest run of the history is shown.
  await page.route(poll, (route) => route.abort());
  const start = page.getByRole('button', { name: '开始检测' });
  await page.getByLabel('检测对象').selectOption({ label: `模拟渠道 / ${XSS}` });
  await start.click();
  await page.getByRole('progressbar').waitFor();
  const dialog = page.getByRole('dialog');
  await page.locator('.toast', { hasText: '无法获取检测进度,显示最近一次探针记录' }).waitFor({ timeout: 15000 });
  await dialog.getByRole('heading', { name: `探针记录 · ${XSS}` }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  watch.assertClean();
});

test('a long probe result ends in an ellipsis inside its cell, the full text on hover', async () => {
  // The runs the earlier tests made, the newest given the longest reason a run can carry.
  const LONG = '24/24 道题请求失败,本轮不计分(请检查渠道连通性/限流)· upstream connect error or disconnect/reset before headers';
  const { page, watch } = await stack.open('/verify', { viewport: { width: 900, height: 800 } });
  await page.route(/\/api\/verify\/probes\?/, async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    body.runs[0].err = LONG;
    await route.fulfill({ response: res, json: body });
  });
  await page.reload();
  await settle(page);
  const runRow = page.getByRole('table', { name: '探针历史' }).getByRole('row').filter({ hasText: LONG.slice(0, 10) });
  for (const width of [900, 1280]) {
    await page.setViewportSize({ width, height: 800 });
    const cut = await runRow.locator('.verify-result-text').evaluate((el) => {
      const card = el.closest('.card').getBoundingClientRect();
      const cell = el.closest('td');
      return {
        text: el.textContent,
        title: cell.title,
        ellipsis: getComputedStyle(el).textOverflow,
        cut: el.scrollWidth > el.clientWidth,
        inside: el.getBoundingClientRect().right <= Math.min(cell.getBoundingClientRect().right, card.right) + 0.5,
      };
    });
    assert.deepEqual(cut, { text: LONG, title: LONG, ellipsis: 'ellipsis', cut: true, inside: true }, `${width} px`);
  }
  watch.assertClean();
});
