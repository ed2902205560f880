import { mountPage } from '@shared/mountPage';
import { VerifyPage } from './VerifyPage';
// The probe run dialog comes from the usage page, and its styles with it.
import '../usage/usage.css';
import './verify.css';

mountPage({ page: 'verify', title: '模型验真', subtitle: '检测渠道是否偷换模型' }, () => <VerifyPage />);
