import { fmtUptime } from '../format';
import { useServiceStatus } from './status';

/** The service light at the foot of the sidebar. */
export function StatusIndicator() {
  const { state, status, retry } = useServiceStatus();
  let tone = 'off';
  let text = '正在连接…';
  let hint = '';
  if (state === 'running') {
    tone = 'ok';
    text = '服务运行中';
    hint = status ? `已运行 ${fmtUptime(status.uptime_sec)} · v${status.version}` : '';
  } else if (state === 'auth') {
    tone = 'warn';
    text = '需要访问 Key';
  } else if (state === 'down') {
    tone = 'err';
    text = '服务未连接';
  }
  return (
    <div class={`service service-${tone}`} title={hint || text} data-state={state}>
      <span class="dot" aria-hidden="true" />
      <div class="service-text">
        <span class="service-label" role="status">
          {text}
        </span>
        {hint ? <span class="service-hint">{hint}</span> : null}
      </div>
      {state === 'down' ? (
        <button type="button" class="btn btn-small service-retry" onClick={retry}>
          重试
        </button>
      ) : null}
    </div>
  );
}
