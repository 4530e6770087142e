"""SessionStatus: four shared instances, their texts, truth values and the
comparisons Python allows on them."""

from __future__ import annotations

import operator

import pytest

import _vorn_driver_py as vd

pytestmark = pytest.mark.timeout(60)

S = vd.SessionStatus
ALL = [(S.Connected, "Connected", 0, True), (S.AuthenticationFailed, "AuthenticationFailed", 1, False),
       (S.NoReachableHosts, "NoReachableHosts", 2, False), (S.Stopped, "Stopped", 3, False)]


@pytest.mark.parametrize("status, name, number, truth", ALL, ids=[a[1] for a in ALL])
def test_each_value(status, name, number, truth):
    assert type(status) is S
    assert getattr(S, name) is status
    assert repr(status) == f"SessionStatus.{name}" == str(status)
    assert int(status) == number
    assert bool(status) is truth


def test_equality_only_between_statuses():
    assert S.Connected == S.Connected
    assert S.Connected != S.Stopped
    assert not (S.Connected != S.Connected)
    assert (S.Stopped == 3) is False
    assert (S.Stopped != 3) is True
    assert S.Stopped != "SessionStatus.Stopped"


@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge])
def test_ordering_is_refused(op):
    with pytest.raises(TypeError):
        op(S.Connected, S.Stopped)


def test_unhashable_and_no_index_conversion():
    with pytest.raises(TypeError):
        hash(S.Connected)
    with pytest.raises(TypeError):
        {S.Connected}
    with pytest.raises(TypeError):
        [0, 1, 2, 3][S.Stopped]


def test_cannot_be_created_or_changed():
    with pytest.raises(TypeError):
        S()
    with pytest.raises((TypeError, AttributeError)):
        S.Connected = S.Stopped
    assert S.Connected is ALL[0][0]
