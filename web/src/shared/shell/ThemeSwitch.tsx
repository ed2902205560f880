import { useState } from 'preact/hooks';
import { Icon, type IconName } from '../components/Icon';
import { setThemeChoice, themeChoice, type ThemeChoice } from '../theme';

const OPTIONS: { value: ThemeChoice; label: string; icon: IconName }[] = [
  { value: 'light', label: '浅色', icon: 'sun' },
  { value: 'dark', label: '深色', icon: 'moon' },
  { value: 'system', label: '系统', icon: 'monitor' },
];

export function ThemeSwitch() {
  const [choice, setChoice] = useState<ThemeChoice>(themeChoice);
  return (
    <div class="theme-switch" role="group" aria-label="主题">
      {OPTIONS.map((o) => (
        <button
          key={o.value}
          type="button"
          class="theme-option"
          aria-pressed={choice === o.value}
          title={o.label}
          onClick={() => {
            setThemeChoice(o.value);
            setChoice(o.value);
          }}
        >
          <Icon name={o.icon} size={14} />
          <span class="theme-label">{o.label}</span>
        </button>
      ))}
    </div>
  );
}
