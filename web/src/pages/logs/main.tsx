import { mountPage } from '@shared/mountPage';
import { LogsPage } from './LogsPage';
import './logs.css';

mountPage({ page: 'logs', title: '请求日志', subtitle: '调用记录已并入用量页' }, () => <LogsPage />);
